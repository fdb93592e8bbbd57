/*
 * Delivers a finished report to the screen, a file or a print spooler, as the settings choose.
 * Each of the three routes returns false and puts the reason in error when it fails.
 */
#include "report_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "child_process.h"

namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part: if 4096 of 10000 bytes go out, the next call starts at 4096.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteToFile(const std::string& text, const std::string& path, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands before && so that the file is closed even after a short write; it also flushes,
  // and so can be the first to report a full disk.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

bool WriteToScreen(const std::string& text, FILE* screen, std::string& error) {
  bool ok = std::fwrite(text.data(), 1, text.size(), screen) == text.size();
  if (std::fflush(screen) != 0 || !ok) {
    error = std::string("cannot write the report: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool SendToSpooler(const std::string& text, std::string& error) {
  const char* path = std::getenv("PATH");
  std::string spooler = path ? FindOnPath(path, "lp") : "";
  if (spooler.empty() && path) spooler = FindOnPath(path, "lpr");
  if (spooler.empty()) {
    error = "no print spooler: neither lp nor lpr is on PATH";
    return false;
  }
  int pipe_fds[2];
  // Close-on-exec keeps the spooler from inheriting the pipe's write end, which would hold off its
  // end of input.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = 0;
  bool started = SpawnChild(spooler, {}, {pipe_fds[0], kInheritFd, kInheritFd}, pid, error);
  close(pipe_fds[0]);
  bool written = started && WriteAll(pipe_fds[1], text);
  // Must come before WaitChild: a spooler that reads to the end of its input would otherwise wait
  // for more while this process waits for it.
  close(pipe_fds[1]);
  if (!started) return false;
  int code = WaitChild(pid);
  // Checked before written, because the spooler's own failure explains a report cut short.
  if (code != 0) {
    error = spooler + (code < 0 ? " was stopped" : " ended with exit code " + std::to_string(code));
    return false;
  }
  if (!written) {
    error = spooler + " did not take the whole report";
    return false;
  }
  return true;
}

}  // namespace

bool DeliverReport(const std::string& text, const Settings& settings, FILE* screen,
                   std::string& error) {
  switch (settings.output) {
    case OutputKind::kScreen:
      return WriteToScreen(text, screen, error);
    case OutputKind::kFile:
      return WriteToFile(text, settings.file, error);
    case OutputKind::kPrinter:
      return SendToSpooler(text, error);
  }
  return false;
}
