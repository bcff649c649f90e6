// ServeMux: the request router. Patterns are exact paths, or subtrees when they end in "/"; the
// longest matching pattern wins. Routes are registered before serving starts and only read
// afterwards, so lookups take no lock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/http/handler.h"

namespace platform::http {

class ServeMux {
 public:
  // Binds pattern (exact path, or a subtree when it ends in "/") to h; binding a pattern again
  // replaces its handler.
  void handle(std::string pattern, Handler h);

  // Picks the handler for r and runs it, or answers the router's own redirect or 404.
  Task<Response> serve(Request& r) const;

 private:
  // The handler for a clean path: its exact pattern, else the longest subtree holding it, else
  // null.
  const Handler* match(std::string_view path) const;

  std::map<std::string, Handler, std::less<>> routes_;
};

}  // namespace platform::http
