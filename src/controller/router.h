// The web front: the route table, the page-title guard, rendering, and the request handlers.
#pragma once

#include <string>
#include <string_view>

#include <re2/re2.h>

#include "model/page.h"
#include "platform/error.h"
#include "platform/http/handler.h"
#include "platform/templates.h"
#include "service/mail.h"

namespace controller {

using platform::http::Request;
using platform::http::ResponseWriter;
using platform::http::Task;

// A handler for one page, given the title taken from the path.
using PageHandler = Task<void> (*)(ResponseWriter&, Request&, std::string);

// The title guard's pattern, compiled on first use and shared read-only by all requests.
const re2::RE2& validPath();

// Registers the route table on the default router.
void Router();

// The guard around fn: answers 404 unless the path is an action word and a title.
platform::http::Handler makeHandler(PageHandler fn);

Task<void> homeHandler(ResponseWriter& w, Request& r);
Task<void> contactHandler(ResponseWriter& w, Request& r);
Task<void> viewHandler(ResponseWriter& w, Request& r, std::string title);
Task<void> editHandler(ResponseWriter& w, Request& r, std::string title);
Task<void> saveHandler(ResponseWriter& w, Request& r, std::string title);
Task<void> postContactHandler(ResponseWriter& w, Request& r);

// The path of the template file for name.
std::string getTmplName(std::string_view name);

// Renders the layout with the page file tmpl, p (or no page) and sections, or answers 500 with
// the failure.
void renderTemplate(ResponseWriter& w, std::string_view tmpl, const model::Page* p,
                    const platform::templates::Sections& sections = {});

// Renders the layout with the page file tmpl, data and sections and answers with status, or
// answers 500 with the failure.
void renderPage(ResponseWriter& w, std::string_view tmpl, const platform::templates::Data& data,
                const platform::templates::Sections& sections, int status = 200);

// Answers 500 with err's text when err holds a failure; returns whether it did.
bool checkError(const platform::Error& err, ResponseWriter& w);

// The contact message posted in the URL-encoded body (parsed beforehand): "email" and "message".
service::Mail parseContactForm(const Request& r);

}  // namespace controller
