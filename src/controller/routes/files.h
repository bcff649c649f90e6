// The owner's uploads: the list and the upload form (/files/), storing one (/upload/),
// deleting one (/files/Name.ext/delete) and serving them (/files/Name.ext). An open site has
// no uploads: anyone could make it host anything, so there the owner's routes are off (404).
#pragma once

#include <string>
#include <vector>

#include "controller/handler.h"
#include "controller/services.h"
#include "model/uploads.h"
#include "platform/templates/templates.h"

namespace controller {

// GET and HEAD /files/Name.ext (any site; ?rev=ID an older version): the bytes stored, typed by
// their checked extension, never sniffed nor run (a sandboxing Content-Security-Policy), shown
// inline when a browser displays the type safely and downloaded otherwise, with validators and
// ranges. /files/: the owner's list (files.html). POST /files/Name.ext/delete: deletes it.
Task<Response> filesHandler(const Services& s, Request& r);

// POST /upload/ (multipart: file, and name to store it under in place of the file's own name,
// cleaned): checks its type against its name, strips a JPEG's location and stores it; 302 to
// /files/, 413 past Limits::maxUploadBodyBytes, 415 when the content is not what the name says.
Task<Response> uploadHandler(const Services& s, Request& r);

// The rows of the edit page's upload list: each upload there now, with the text that puts it
// in a page ("![name](/files/name)" for an image, "[name](/files/name)" for any other).
std::vector<platform::templates::Row> uploadRows(const model::UploadStore& store);

}  // namespace controller
