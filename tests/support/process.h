// Runs a program with an argument vector (no shell in between, so the same
// test runs on POSIX and on Windows), waits for it and captures its standard
// output and standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace korvtest {

// Sets (or, for the empty value, removes) a variable of this process's
// environment, which the children started afterwards inherit.
inline void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) unsetenv(name);
  else setenv(name, value.c_str(), 1);
#endif
}

// Sets a variable for the children started meanwhile; the old value comes
// back at the end of the scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    old_ = old != nullptr ? old : "";
    SetEnvironment(name, value);
  }
  ~ScopedEnvironment() { SetEnvironment(name_, old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::string old_;
};

struct ProcessResult {
  bool started = false;  // the program could be started at all
  int status = -1;       // its exit status when started
  std::string out;       // standard output, bytes as written
  std::string err;       // standard error
};

#ifdef _WIN32

// One argument as the C runtime's command-line parser reads it back:
// backslashes are literal unless they precede a double quote.
inline std::string QuoteWindowsArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') q.append(slashes * 2 + 1, '\\');
    else q.append(slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, '\\');  // before the closing quote
  q += '"';
  return q;
}

inline void DrainHandle(HANDLE h, std::string* into) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

inline ProcessResult RunProcessOnce(const std::vector<std::string>& argv) {
  ProcessResult r;
  if (argv.empty()) return r;
  std::string cmd;
  for (const std::string& a : argv) {
    if (!cmd.empty()) cmd += ' ';
    cmd += QuoteWindowsArgument(a);
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return r;
  if (!CreatePipe(&errRead, &errWrite, &sa, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return r;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi = {};
  const BOOL ok = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (ok) {
    std::thread errReader(DrainHandle, errRead, &r.err);
    DrainHandle(outRead, &r.out);
    errReader.join();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.started = true;
    r.status = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return r;
}

// Under Wine on a loaded machine a child now and then ends before its own
// code ran, with the status -1 and no output at all: no program of the
// project ends so (rbhost answers 0, 1 or 2; a fault switch's kill 9; a
// crash an exception code). Such a start is made again, at most twice, and
// said on standard error.
inline ProcessResult RunProcess(const std::vector<std::string>& argv) {
  ProcessResult r = RunProcessOnce(argv);
  for (int again = 0; again < 2 && r.started && r.status == -1 && r.out.empty() && r.err.empty(); ++again) {
    std::fprintf(stderr, "korvtest: a child ended with -1 and no output before it ran; started again\n");
    r = RunProcessOnce(argv);
  }
  return r;
}

#else

inline void DrainFd(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) into->append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
}

// `extraEnvironment` holds "NAME=value" entries added to the parent's
// environment (replacing variables of the same name).
inline ProcessResult RunProcess(const std::vector<std::string>& argv,
                                const std::vector<std::string>& extraEnvironment = {}) {
  ProcessResult r;
  if (argv.empty()) return r;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extraEnvironment) {
      const size_t eq = x.find('=');
      if (entry.compare(0, eq + 1, x, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return r;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return r;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid > 0) {
    std::thread errReader(DrainFd, errPipe[0], &r.err);
    DrainFd(outPipe[0], &r.out);
    errReader.join();
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    r.started = true;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return r;
}

#endif

// The path of the running program, so a test can start copies of itself.
inline std::string SelfPath() {
#ifdef _WIN32
  char buf[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  return std::string(buf, n);
#else
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
#endif
}

// rbhost with the plug-in of this build, then the given arguments.
inline ProcessResult RunRbhost(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KORV_RBHOST_PATH, "--plugin", KORV_PLUGIN_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}

}  // namespace korvtest
