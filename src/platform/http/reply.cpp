#include "platform/http/reply.h"

#include <algorithm>
#include <string>

#include "platform/http/clean_path.h"
#include "platform/http/escape.h"

namespace platform::http {

namespace {

using beast::http::field;
using beast::http::verb;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when target begins with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool hasScheme(std::string_view target) {
  std::size_t end = target.find_first_of(":/?#");
  if (end == std::string_view::npos || end == 0 || target[end] != ':' || !isLetter(target[0]))
    return false;
  return std::ranges::all_of(target.substr(1, end - 1), [](char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// True when target begins with a host, as in "//example.com/page".
bool hasHost(std::string_view target) {
  return target.starts_with("//") && target.size() > 2 && target.find_first_of("/?#", 2) != 2;
}

// A local target made absolute against the request's directory, its path part cleaned and its
// query left as it is.
std::string resolveLocal(const Request& r, std::string_view target) {
  std::string url(target);
  if (!url.starts_with('/')) {
    std::string_view current = r.path.empty() ? std::string_view("/") : std::string_view(r.path);
    url.insert(0, current.substr(0, current.rfind('/') + 1));
  }
  std::size_t queryAt = url.find('?');
  std::string query = queryAt == std::string::npos ? "" : url.substr(queryAt);
  return cleanPath(std::string_view(url).substr(0, queryAt)) + query;
}

// Header values carry only ASCII: other bytes go out percent-encoded.
std::string escapeNonAscii(std::string_view s) {
  return percentEncode(s, [](unsigned char c) { return c < 0x80; }, true);
}

std::string escapeHtml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The standard reason phrase of status, or "" for a status without one.
std::string_view reasonPhrase(int status) {
  auto known = beast::http::int_to_status(static_cast<unsigned>(status));
  if (known == beast::http::status::unknown) return "";
  auto phrase = beast::http::obsolete_reason(known);
  return {phrase.data(), phrase.size()};
}

}  // namespace

Response error(std::string_view text, int status, Fields header) {
  header.erase(field::content_length);
  header.set(field::content_type, "text/plain; charset=utf-8");
  header.set("X-Content-Type-Options", "nosniff");
  std::string body(text);
  body += '\n';
  return {.status = status, .header = std::move(header), .body = std::move(body)};
}

Response notFound() { return error("404 page not found", 404); }

Response redirect(const Request& r, std::string_view target, int status, Fields header) {
  std::string url =
      hasScheme(target) || hasHost(target) ? std::string(target) : resolveLocal(r, target);

  bool hadContentType = header.count(field::content_type) > 0;
  auto method = r.method();
  header.set(field::location, escapeNonAscii(url));
  if (!hadContentType && (method == verb::get || method == verb::head))
    header.set(field::content_type, "text/html; charset=utf-8");
  Response res{.status = status, .header = std::move(header), .body = {}};

  // A body only where a browser might show it: GET, and no type of the handler's own to honour.
  if (!hadContentType && method == verb::get)
    res.body =
        "<a href=\"" + escapeHtml(url) + "\">" + std::string(reasonPhrase(status)) + "</a>.\n\n";
  return res;
}

}  // namespace platform::http
