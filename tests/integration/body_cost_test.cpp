// What a request body costs the server process, read from /proc: memory in proportion to the
// body whatever its shape, and CPU time in proportion to its bytes however it is cut up.
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>

#include "support/content_types.h"
#include "support/http_client.h"
#include "support/memory.h"
#include "support/server_process.h"

namespace ts = test_support;
using ts::multipartField;
using ts::urlEncoded;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t MiB = 1 << 20;

using ts::sanitized;
using ts::statusBytes;

// The CPU time pid has spent, user and system, all its threads but none of its children.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 11; ++i) fields >> field;  // state to cmajflt
  unsigned long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// body as chunks of at most size bytes, with the last chunk.
std::string chunked(const std::string& body, std::size_t size) {
  std::ostringstream out;
  for (std::size_t at = 0; at < body.size(); at += size) {
    std::string piece = body.substr(at, size);
    out << std::hex << piece.size() << "\r\n" << piece << "\r\n";
  }
  out << "0\r\n\r\n";
  return out.str();
}

const std::string multipartType = "Content-Type: multipart/form-data; boundary=b0\r\n";

std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

std::string withLength(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(BodyCost, TenMiBOfAnyShapePeaksBelowThreeTimesItsSize) {
  if (sanitized) GTEST_SKIP() << "memory is the sanitizer's in this build";
  ts::RunningSite s;
  ASSERT_TRUE(s.ready) << s.server.standardError();
  const std::size_t size = 10 * MiB;
  const std::string tinyFields = repeated("a&", size);
  const std::string oneField = "body=" + std::string(size - 5, 'x');
  const std::string tinyParts = repeated(multipartField("a", ""), size) + "--b0--\r\n";
  const std::string onePart = multipartField("body", std::string(size - 100, 'x')) + "--b0--\r\n";
  const struct {
    const char* name;
    std::string framingAndBody;  // the head's last fields, its end and the body
    int status;                  // 0: the server may answer before the body is all sent
  } cases[] = {
      {"tiny fields", urlEncoded + withLength(tinyFields), 400},
      {"tiny fields, chunked",
       urlEncoded + "Transfer-Encoding: chunked\r\n\r\n" + chunked(tinyFields, 64 << 10), 400},
      {"one field", urlEncoded + withLength(oneField), 302},
      {"one field, chunked",
       urlEncoded + "Transfer-Encoding: chunked\r\n\r\n" + chunked(oneField, 64 << 10), 302},
      {"tiny multipart fields", multipartType + withLength(tinyParts), 0},
      {"one multipart field", multipartType + withLength(onePart), 302},
  };
  const pid_t pid = s.server.pid();
  for (const auto& c : cases) {
    ts::resetPeak(pid);  // peak from now
    std::size_t before = statusBytes(pid, "VmRSS");
    ts::Connection conn("127.0.0.1", s.port(), 20s);
    bool sent =
        conn.send("POST /save/Big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + c.framingAndBody);
    if (c.status != 0) {
      EXPECT_TRUE(sent) << c.name;
      EXPECT_EQ(conn.receive().status, c.status) << c.name;
    }
    conn.closedByPeer();  // the server is done with the request
    std::size_t peak = statusBytes(pid, "VmHWM");
    EXPECT_LT(peak - std::min(peak, before), 3 * size)
        << c.name << ": " << (peak - before) / MiB << " MiB more at the peak";
  }
}

TEST(BodyCost, OneMiBInOneByteChunksIsReadInUnderASecondOfCpu) {
  if (sanitized) GTEST_SKIP() << "CPU time is the sanitizer's in this build";
  ts::RunningSite s;
  ASSERT_TRUE(s.ready) << s.server.standardError();
  const std::string body = "body=" + std::string(MiB, 'a');
  const std::string request = "POST /save/Chunks HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                              urlEncoded + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 1);
  double before = cpuSeconds(s.server.pid());
  ts::Connection conn("127.0.0.1", s.port(), 30s);
  ASSERT_TRUE(conn.send(request));
  EXPECT_EQ(conn.receive().status, 302);
  EXPECT_LT(cpuSeconds(s.server.pid()) - before, 1.0);
  EXPECT_EQ(ts::readFileOrEmpty(s.site.dir.path() / "data/Chunks.txt").size(), MiB);
}
