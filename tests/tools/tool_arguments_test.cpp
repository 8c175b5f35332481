// Each program the README lists, started the wrong way: a wrong or missing argument, a port
// already taken, a file it cannot read or write, a machine description that is a folder, no
// PLATFORM_ROOT. It answers with a line saying what to do and a non-zero exit code, never an
// abort and never a run on made-up facts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "collector/test_keys.h"
#include "fixtures/child_process.h"
#include "fixtures/scratch_root.h"
#include "tool_run.h"

namespace tools_test {
namespace {

namespace fs = std::filesystem;

// A loopback port some other program listens on, for as long as the object lives.
class BusyPort final {
 public:
  // The address is zeroed, so its port is 0 and bind picks a free one; getsockname then writes the
  // chosen port back into the same struct, in network byte order. SOCK_CLOEXEC keeps the programs
  // under test from inheriting the socket. If any step fails, port_ stays 0.
  BusyPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  // Closing gives the port back, so the object must outlive each run that expects it to be taken.
  ~BusyPort() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;
  std::string Text() const { return std::to_string(port_); }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

class ToolArgumentsTest : public fixtures::RootTest {
 protected:
  // Replaces an existing file of that name. The temporary stream is closed when its statement
  // ends, so a program started next reads the complete content.
  fs::path Write(const std::string& name, const std::string& content) {
    const fs::path file = root_.Path() / name;
    std::ofstream(file) << content;
    return file;
  }
};

// One command line and its expected end. The exit code is the one a shell sees, 0 to 255, and the
// text may stand anywhere in the joined standard output and error.
struct Case {
  const char* program;  // relative to the build folder
  std::vector<std::string> arguments;
  int exit_code;
  std::string says;  // a line of its output contains this
};

TEST_F(ToolArgumentsTest, EveryToolAnswersAWrongArgumentWithWhatToDo) {
  const std::string key = Write("collector_key.pem", collector::TestKeys().private_pem).string();
  const std::string scenario = Write("scenario.json", "{}").string();
  // Cut off inside the array, so the file can be read but not parsed; the path in missing, by
  // contrast, is never created.
  const std::string not_json = Write("not_json.json", "{\"posts\": [").string();
  const std::string missing = (root_.Path() / "missing.json").string();
  // Declared before the table, which takes its port as text, and alive until the loop has run the
  // last row.
  const BusyPort busy;
  // Codes are per program and not one shared scheme: the collector gives 2 for a bad command line
  // and 1 for a file or port it cannot use, while reg.exe gives 1 for its bad command lines. A
  // process status keeps only the low eight bits, so wmic.exe's 44135 arrives as 44135 - 172 * 256
  // = 103. Numbers must match to their last character, which is why "4x" and "5s" are refused, and
  // 99999 lies above the highest port, 65535.
  const Case cases[] = {
      {"testbed/collector/collector", {}, 2, "usage: collector --private-key FILE"},
      {"testbed/collector/collector", {"--private-key", key, "--port", "abc"}, 2, "usage: collector"},
      {"testbed/collector/collector", {"--private-key", key, "--port", "99999"}, 2, "usage: collector"},
      {"testbed/collector/collector", {"--private-key", key, "--colour", "red"}, 2, "usage: collector"},
      {"testbed/collector/collector", {"--private-key", key, "--port"}, 2, "usage: collector"},
      {"testbed/collector/collector", {"--private-key", missing}, 1, "collector: cannot read " + missing},
      {"testbed/collector/collector", {"--private-key", key, "--port", busy.Text()}, 1,
       "collector: cannot listen on 127.0.0.1:" + busy.Text()},

      {"testbed/backend/test_backend", {}, 2, "usage: test_backend --scenario FILE"},
      {"testbed/backend/test_backend", {"--scenario", scenario, "--colour", "red"}, 2, "usage: test_backend"},
      {"testbed/backend/test_backend", {"--scenario", missing}, 1, "test_backend: cannot read the scenario " + missing},
      {"testbed/backend/test_backend", {"--scenario", root_.Path().string()}, 1, "cannot read the scenario"},
      {"testbed/backend/test_backend", {"--scenario", not_json}, 1, "the scenario " + not_json + " is not valid JSON"},
      {"testbed/backend/test_backend", {"--scenario", scenario, "--port-file", "/proc/no-such-folder/port"}, 1,
       "test_backend: cannot write the port file /proc/no-such-folder/port"},

      {"testbed/peers/ipc_peer/ipc-peer", {}, 2, "usage: ipc-peer listen TYPE NS [ANSWERS]"},
      {"testbed/peers/ipc_peer/ipc-peer", {"listen", "abc", "Global"}, 2, "TYPE must be a whole number, not \"abc\""},
      {"testbed/peers/ipc_peer/ipc-peer", {"listen", "20001", "Nowhere"}, 2, "NS must be Global or Local"},
      {"testbed/peers/ipc_peer/ipc-peer", {"send", "Global", "{\"to\":"}, 2, "PACKET is not valid JSON"},
      {"testbed/peers/ipc_peer/ipc-peer", {"query", "10008", "20001", "7", "{}", "5s"}, 2,
       "TIMEOUT_MS must be a whole number"},

      {"installer/probe", {"--no-program"}, 2, "usage: probe [--no-programs]"},
      {"installer/probe", {"--no-programs", "extra"}, 2, "usage: probe [--no-programs]"},

      {"platform/tools_dxdiag/dxdiag.exe", {}, 1, "usage: dxdiag /t FILE"},
      {"platform/tools_dxdiag/dxdiag.exe", {"/t", "Q:\\report.txt"}, 2, "Q:\\report.txt: the machine has no such drive"},
      {"platform/tools_dxdiag/dxdiag.exe", {"/t", "C:\\no-such-folder\\report.txt"}, 5,
       "cannot write the report to C:\\no-such-folder\\report.txt"},
      {"platform/tools_wmic/wmic.exe", {}, 44135 & 0xFF, "usage: wmic ALIAS get PROPERTY"},
      {"platform/tools_wmic/wmic.exe", {"bios", "set", "x"}, 44135 & 0xFF, "usage: wmic ALIAS get PROPERTY"},

      {"platform/tools/reg.exe", {}, 1, "usage: REG QUERY KeyName"},
      {"platform/tools/reg.exe", {"query"}, 1, "usage: REG QUERY KeyName"},
      {"platform/tools/reg.exe", {"frobnicate", "HKLM\\SOFTWARE"}, 1, "usage: REG QUERY KeyName"},
      {"platform/tools/reg.exe", {"add", "HKCU\\Software\\X", "/v", "a", "/t", "REG_FOO", "/d", "1", "/f"}, 1,
       "ERROR: Invalid type REG_FOO."},
      {"platform/tools/reg.exe", {"query", "HKXX\\Software"}, 1, "ERROR: Invalid key name HKXX\\Software."},
      {"platform/tools/reg.exe", {"query", "HKLM\\SOFTWARE", "/q"}, 1, "usage: REG QUERY KeyName"},

      {"platform/downloader/dlget", {}, 2, "usage: dlget URL FILE [--threads N]"},
      {"platform/downloader/dlget", {"https://127.0.0.1:1/f", "f.bin", "--threads", "0"}, 2, "usage: dlget"},
      {"platform/downloader/dlget", {"https://127.0.0.1:1/f", "f.bin", "--threads", "4x"}, 2, "usage: dlget"},
      {"platform/downloader/dlget", {"https://127.0.0.1:1/f", "f.bin", "--threads"}, 2, "usage: dlget"},

      {"platform/tools_desktop/rundll32.exe", {"shell32.dll,Control_RunDLL"}, 1,
       "usage: rundll32.exe url.dll,FileProtocolHandler URL"},
      {"platform/tools_desktop/clip.exe", {"/?"}, 1, "usage: clip.exe < FILE"},
  };
  for (const auto& c : cases) {
    // The whole command line goes into the trace because many rows share a program and differ only
    // in one argument.
    std::string trace = c.program;
    for (const auto& argument : c.arguments) trace += " " + argument;
    SCOPED_TRACE(trace);
    const fixtures::ToolRun run = RunProgram(c.program, c.arguments);
    // These checks do not stop the loop, so one failing row leaves the others to be tried.
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}

// Asking for help is a success: the exit code is 0, where a query without a key gives 1 with the
// same usage. Searching backwards from position 0 matches only at the start, so nothing may be
// printed before it.
TEST_F(ToolArgumentsTest, RegShowsItsUsageWhenAskedFor) {
  const fixtures::ToolRun run = RunProgram("platform/tools/reg.exe", {"query", "/?"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output.rfind("usage: REG QUERY KeyName", 0), 0u) << run.output;
}

// The machine description and the root are read by the stand-in under every program alike.
TEST_F(ToolArgumentsTest, AProgramRefusesADescriptionThatIsAFolderOrARootItCannotLayOut) {
  // The programs look for the description under this name in their root, so putting a folder there
  // reaches all of them without any argument.
  const fs::path description = root_.Path() / "machine.json";
  const struct {
    const char* program;
    std::vector<std::string> arguments;
  } programs[] = {
      {"platform/tools/reg.exe", {"query", "HKLM\\SOFTWARE"}},
      {"platform/downloader/dlget", {"https://127.0.0.1:1/f", "C:\\f.bin"}},
      {"platform/tools_wmic/wmic.exe", {"bios", "get", "Manufacturer"}},
      {"installer/CorvaneInstaller.exe", {}},
  };
  // An existing description has to go first, since a folder cannot be created over a file;
  // removing a name that is absent is no error.
  fs::remove(description);
  fs::create_directory(description);
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    const fixtures::ToolRun run = RunProgram(p.program, p.arguments);
    // The same code is expected from each program and for both kinds of failure, so only the
    // message tells them apart.
    EXPECT_EQ(run.exit_code, 78) << run.output;
    EXPECT_NE(run.output.find("machine description " + description.string() + ": not a file"), std::string::npos)
        << run.output;
  }
  // A plain file in place of the root: no folder can be made beneath it, so laying out the root
  // must fail.
  const fs::path file_as_root = root_.Path() / "a-file";
  std::ofstream(file_as_root) << "";
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    // The export acts in the shell of this one run, so the test process and its fixture keep their
    // own root. The folder left at machine.json plays no part here, as it lies in that other root.
    const fixtures::ToolRun run = RunProgram(p.program, p.arguments, "export PLATFORM_ROOT='" + file_as_root.string() + "'");
    EXPECT_EQ(run.exit_code, 78) << run.output;
    EXPECT_NE(run.output.find("system root " + file_as_root.string() + ": cannot be laid out"), std::string::npos)
        << run.output;
  }
  // Works for an empty folder as for a file, and would throw if a program had put something
  // inside.
  fs::remove(description);
}

TEST_F(ToolArgumentsTest, AToolRunWithoutARootNamedSaysWhichItUses) {
  // Only named, not created: the program has to make the folders below it by itself.
  const fs::path data = root_.Path() / "xdg-data";
  const fixtures::ToolRun run = RunProgram("platform/tools/reg.exe", {"query", "HKLM\\SOFTWARE"},
                             "unset PLATFORM_ROOT; export XDG_DATA_HOME='" + data.string() + "'");
  // The query must succeed in a root that did not exist a moment ago, so the missing setting leads
  // to a notice and not to a failure.
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("reg.exe: PLATFORM_ROOT is not set; using the system root " + (data / "corvane" / "root").string()),
            std::string::npos)
      << run.output;
  // Shows that the announced root was really laid out at that place, with a machine description in
  // it.
  EXPECT_TRUE(fs::exists(data / "corvane" / "root" / "machine.json"));
  // Named, it is quiet.
  EXPECT_EQ(RunProgram("platform/tools/reg.exe", {"query", "HKLM\\SOFTWARE"}).output.find("PLATFORM_ROOT"), std::string::npos);
}

// The write callback for libcurl, which may hand over one body in several pieces, hence the
// append. It must return the number of bytes it was given; any other number makes the transfer
// fail.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A listed file that is not on disk is not found, as a web server answers; the one that is there
// is served.
TEST_F(ToolArgumentsTest, TheBackEndAnswersAListedFileMissingOnDiskWith404) {
  const fs::path present = Write("present.bin", "present");
  // The value of disk_files becomes an array because its elements are objects, while each inner
  // list of string-led pairs becomes an object. Both files are listed, but only present.bin was
  // written.
  const nlohmann::json scenario = {
      {"disk_files", {{{"path", "/files/present.bin"}, {"file", present.string()}},
                      {{"path", "/files/missing.bin"}, {"file", (root_.Path() / "missing.bin").string()}}}}};
  const fs::path scenario_file = Write("scenario.json", scenario.dump());
  // Started directly and not through RunProgram, which returns only when the program has ended;
  // this one has to keep serving while the requests below are made.
  fixtures::ChildProcess backend({(fixtures::BuildDir() / "testbed/backend/test_backend").string(), "--scenario",
                                  scenario_file.string()});
  const std::string port_line = backend.WaitFor("port ", 30000);
  ASSERT_FALSE(port_line.empty());
  // "port " is five characters long, so "port 40123" leaves 40123.
  const std::string base = "https://127.0.0.1:" + port_line.substr(5);
  // The missing file is asked for first, so the second request also shows that the server goes on
  // serving after a 404.
  for (const auto& [path, status, body] : {std::tuple<std::string, long, std::string>{"/files/missing.bin", 404, ""},
                                           {"/files/present.bin", 200, "present"}}) {
    SCOPED_TRACE(path);
    std::string received;
    // Must be a long: curl_easy_getinfo writes the status through a long pointer, and its variable
    // arguments are not converted.
    long answered = 0;
    CURL* curl = curl_easy_init();
    // The joined string dies at the end of this statement, which is fine because libcurl copies
    // string options.
    curl_easy_setopt(curl, CURLOPT_URL, (base + path).c_str());
    // Keeps a proxy named in the environment from being used for the loopback address.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Certificate checking stays on, so without this authority the transfer would end in an error
    // and give no status to compare.
    curl_easy_setopt(curl, CURLOPT_CAINFO, (root_.Path() / "ca.pem").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    // A 404 is also CURLE_OK, since libcurl treats an HTTP error status as a completed transfer
    // unless told otherwise.
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    // Has to come before the cleanup, which frees the handle and the status with it.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answered);
    curl_easy_cleanup(curl);
    EXPECT_EQ(answered, status);
    // The body is compared for the served file only; what accompanies a 404 is left open, so the
    // empty text in that row is not checked.
    if (status == 200) {
      EXPECT_EQ(received, body);
    }
  }
}

}  // namespace
}  // namespace tools_test
