// Rendering a page from the templates, and the error reply for a failure: what every handler
// answers with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/handler.h"
#include "controller/render/markdown.h"
#include "model/page.h"
#include "model/site.h"
#include "platform/error.h"
#include "platform/templates/templates.h"

namespace controller {

// The path of site's template file for name.
std::string getTmplName(const model::Site& site, std::string_view name);

// site's layout rendered with the page file tmpl, p (or no page), sections and lists, or the 500
// reply with the failure.
Response renderTemplate(const model::Site& site, std::string_view tmpl, const model::Page* p,
                        const platform::templates::Sections& sections = {},
                        const platform::templates::Lists& lists = {});

// site's layout rendered with the page file tmpl, data, sections and lists, answered with
// status; or the 500 reply with the failure. The layout and the page also get the section
// "page_" and tmpl ("page_view"), and the value "site_name" when templates/site_name.txt holds
// one. x-markdown shows a value with markdown's text as markdown's rendering.
Response renderPage(const model::Site& site, std::string_view tmpl, platform::templates::Data data,
                    platform::templates::Sections sections, int status = 200,
                    const platform::templates::Lists& lists = {},
                    const RenderedText* markdown = nullptr);

// The 404 reply: site's templates/404.html rendered with data and sections, or the plain 404
// text on a site without that file.
Response renderNotFound(const model::Site& site, const platform::templates::Data& data,
                        const platform::templates::Sections& sections);

// Whether site's templates/ has a file named file ("404.html"); a file that can't be looked at
// counts as there, so that its failure shows.
bool hasTemplate(const model::Site& site, std::string_view file);

// The 404 reply when the site's templates/ has no file named file ("history.html"): a page a
// site leaves out is off there. Nothing when the page is on.
std::optional<Response> refuseIfOff(const model::Site& site, std::string_view file);

// The 500 reply with err's text; 507 Insufficient Storage when the disk is full or nearly so.
Response serverError(const platform::Error& err);

// The reply of serverError when err holds a failure; nothing when it holds none.
std::optional<Response> checkError(const platform::Error& err);

}  // namespace controller
