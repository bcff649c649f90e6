// What a file holds, by its content rather than its name (libmagic, the library behind
// file(1)), and whether that agrees with the extension an upload is named with.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The MIME type libmagic finds for bytes (a file's first bytes serve), e.g. "image/png",
// "text/plain"; an error only when libmagic can't be loaded or fails. Each thread uses its own
// handle on the one database loaded for the process.
Result<std::string> detectMimeType(std::string_view bytes);

// The same for the first bytes of the open file fd (it reads from offset 0, whatever its
// position); "read name: reason" when they can't be read.
Result<std::string> detectMimeTypeOfFile(int fd, std::string_view name);

// True when an upload may be named with extension (lower case, without the dot): png, jpg,
// jpeg, gif, webp, avif, pdf, txt, mp3, mp4, webm, zip. Nothing that a browser runs as script
// (svg, html) is ever among them.
bool isUploadExtension(std::string_view extension);

// Success when a file whose content libmagic reads as detected may be an upload named with
// extension (a .txt may hold any text but a document a browser renders: HTML, XML, SVG);
// otherwise an error saying what was found, e.g. "the file holds image/png, not what .pdf
// names", or ".svg files are not accepted".
Error checkUploadType(std::string_view extension, std::string_view detected);

}  // namespace platform
