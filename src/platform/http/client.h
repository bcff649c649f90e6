// What a request tells about the client behind it: its address, whether it came over HTTPS, and
// whether another site made the browser send it. A reverse proxy on the same machine speaks for
// its visitors through X-Forwarded-For and X-Forwarded-Proto; those headers are believed only
// from a loopback peer or a proxy the site names as trusted, since any other client can write
// them as it likes.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/ip_range.h"

namespace platform::http {

// True for 127.0.0.0/8 and ::1 (an IPv4-mapped address counts as its IPv4 one).
bool isLoopback(std::string_view address);

// The client's address. From a trusted peer (loopback, or in trusted), X-Forwarded-For is read
// from its end: the address a trusted proxy saw, and past every further trusted proxy the first
// address that isn't one. Otherwise, or when the header names no address, the peer's. Addresses
// are in their usual text form ("192.0.2.7", "2001:db8::1").
std::string clientAddress(const Request& r, std::span<const IpRange> trusted = {});

// True when a trusted peer (loopback, or in trusted) says the request came over HTTPS
// (X-Forwarded-Proto "https"). Brindle itself speaks only HTTP.
bool cameOverHttps(const Request& r, std::span<const IpRange> trusted = {});

// True when a browser sent the request for another site: Sec-Fetch-Site is "cross-site", or
// Origin names another host (or port, when Host has one) than the request's Host, or is "null".
// A request with neither header is not judged here.
bool isCrossSite(const Request& r);

}  // namespace platform::http
