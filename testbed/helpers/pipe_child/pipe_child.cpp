// CorvanePipeChild.exe: a child for the pipe tests. Goes through its arguments in order:
//   --err=<text>    writes the text and a line end to standard error
//   --big=<count>   writes that many 'x' bytes to standard output
//   --copy-stdin    copies standard input to standard output until it ends
//   anything else   written as one line to standard output
// Writes go straight to the descriptors, so the two outputs keep their order.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool CopyStdin() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 || !WriteAll(STDOUT_FILENO, std::string(buffer, static_cast<std::size_t>(n)))) return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    bool ok = true;
    if (argument.rfind("--err=", 0) == 0) {
      ok = WriteAll(STDERR_FILENO, argument.substr(6) + "\n");
    } else if (argument.rfind("--big=", 0) == 0) {
      ok = WriteAll(STDOUT_FILENO, std::string(std::strtoul(argument.c_str() + 6, nullptr, 10), 'x'));
    } else if (argument == "--copy-stdin") {
      ok = CopyStdin();
    } else {
      ok = WriteAll(STDOUT_FILENO, argument + "\n");
    }
    if (!ok) return 3;
  }
  return 0;
}
