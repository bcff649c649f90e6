// Rendering a page from the templates, and the error reply for a failure: what every handler
// answers with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/page.h"
#include "model/site.h"
#include "platform/error.h"
#include "platform/http/handler.h"
#include "platform/templates.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Task;

// The path of site's template file for name.
std::string getTmplName(const model::Site& site, std::string_view name);

// Renders site's layout with the page file tmpl, p (or no page), sections and lists, or answers
// 500 with the failure.
void renderTemplate(const model::Site& site, ResponseWriter& w, std::string_view tmpl,
                    const model::Page* p, const platform::templates::Sections& sections = {},
                    const platform::templates::Lists& lists = {});

// Renders site's layout with the page file tmpl, data, sections and lists and answers with
// status, or answers 500 with the failure.
void renderPage(const model::Site& site, ResponseWriter& w, std::string_view tmpl,
                const platform::templates::Data& data,
                const platform::templates::Sections& sections, int status = 200,
                const platform::templates::Lists& lists = {});

// Answers 404 when the site's templates/ has no file named file ("history.html"): a page a site
// leaves out is off there. Returns whether it answered.
bool refusedAsOff(const model::Site& site, ResponseWriter& w, std::string_view file);

// Answers 500 with err's text when err holds a failure; returns whether it did.
bool checkError(const platform::Error& err, ResponseWriter& w);

}  // namespace controller
