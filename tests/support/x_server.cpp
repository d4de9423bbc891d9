/*
 * Starts private X servers as posix_spawn children and drives them through xrandr and Xlib. Launch
 * gives the server a pipe's write end as descriptor 100, which -displayfd names, and reads its
 * display number before returning, so later calls have display_ to target. RunProgram runs helpers
 * such as xrandr with DISPLAY set, collecting standard output and error under one deadline. An
 * XServer owns its child's pid and, for Xorg, a work directory; its destructor stops the child and
 * removes the directory. ScopedEnv and TempDir undo their change when destroyed.
 */
#include "x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// The process environment, read by EnvironmentWith and passed unchanged to X servers by Launch.
extern char** environ;

namespace orvan::test {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptor number the X server writes its display number to.
constexpr int kDisplayFd = 100;

// This process's environment with `name` set to `value` (unchanged when `name` is empty).
std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value) {
  // Copies every entry not starting with "NAME=" and then appends the new one. For example, with
  // DISPLAY and ":7", any DISPLAY=... is dropped and DISPLAY=:7 added, while DISPLAY_X=... is kept
  // because its prefix differs.
  std::vector<std::string> env;
  std::string prefix = name + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (name.empty() || std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  if (!name.empty()) env.push_back(prefix + value);
  return env;
}

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvan-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of `pattern` in place, so on success `pattern` is the created
  // path; on failure the result is empty.
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// The pointers point into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged. The trailing nullptr ends the array as exec-style calls need.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for the child until the deadline; true with its wait status when it ended.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
  while (true) {
    // Polls every 10 ms without blocking and retries on EINTR. Any other waitpid error, such as a
    // child already reaped, gives false, as does the deadline.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void StopProcess(pid_t pid) {
  int status = 0;
  // SIGTERM first with 10 s to exit, then SIGKILL with 10 s more. Waiting reaps the child so no
  // zombie is left.
  kill(pid, SIGTERM);
  if (WaitUntil(pid, Clock::now() + std::chrono::seconds(10), status)) return;
  kill(pid, SIGKILL);
  WaitUntil(pid, Clock::now() + std::chrono::seconds(10), status);
}

// Reads from `fd` until end of file or the deadline; false on timeout.
bool ReadAll(int fd, Clock::time_point deadline, std::string& out) {
  char buffer[4096];
  while (true) {
    // Each poll waits only for the time left. True comes only when read returns 0 or fails; a poll
    // timeout or an expired deadline gives false.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Reads the display number line the server writes once it accepts connections.
bool ReadDisplayNumber(int fd, pid_t pid, std::string& display, std::string& error) {
  std::string text;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  // Loops until a newline arrives, checking every 100 ms whether the child has exited and whether
  // 30 s have passed. An exited child is reaped by that check.
  while (text.find('\n') == std::string::npos) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      error = "X server exited before reporting its display";
      return false;
    }
    if (Clock::now() >= deadline) {
      error = "X server did not report its display within 30 s";
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  // Only the text before the first newline counts: "7\n" gives ":7".
  display = ":" + text.substr(0, text.find('\n'));
  return true;
}

// One dummy device and monitor with wide sync ranges and a 24-bit screen starting at 1920x1080.
// Input device hot-plugging and VT switching are off.
constexpr const char* kDummyConfig = R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
)";

// Modes every dummy output offers (all are in the dummy driver's built-in mode list).
const std::vector<std::string> kDummyModes = {"1920x1080", "1600x900", "1280x1024", "1280x720",
                                              "1024x768"};

}  // namespace

bool RunProgram(const std::vector<std::string>& argv, const std::string& display,
                std::string& output, std::string& error, std::chrono::milliseconds timeout) {
  int pipe_fds[2];
  // O_CLOEXEC closes the pipe's own descriptors at exec, so the child keeps only the dup2 copies
  // on 1 and 2.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<std::string> args = argv;
  // An empty display passes an empty name, which copies the environment unchanged.
  std::vector<std::string> env = EnvironmentWith(display.empty() ? "" : "DISPLAY", display);
  std::vector<char*> c_args = CStrings(args);
  std::vector<char*> c_env = CStrings(env);
  pid_t pid = -1;
  // posix_spawnp looks argv[0] up on PATH.
  int spawn_error = posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that ReadAll sees end of file once the child's copies close;
  // otherwise the read would only end at the deadline.
  close(pipe_fds[1]);
  if (spawn_error != 0) {
    close(pipe_fds[0]);
    error = "cannot start " + argv[0] + ": " + std::strerror(spawn_error);
    return false;
  }
  // One deadline bounds both reading and waiting, so the whole run takes at most `timeout`.
  auto deadline = Clock::now() + timeout;
  output.clear();
  bool read_all = ReadAll(pipe_fds[0], deadline, output);
  close(pipe_fds[0]);
  int status = 0;
  if (!read_all || !WaitUntil(pid, deadline, status)) {
    // On timeout the child is stopped before returning.
    StopProcess(pid);
    error = argv[0] + " timed out";
    return false;
  }
  // A signal or a non-zero status both fail, and the error carries the combined output.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = argv[0] + " failed: " + output;
    return false;
  }
  return true;
}

std::unique_ptr<XServer> XServer::Launch(const std::vector<std::string>& argv, std::string& error) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // -displayfd in the server's arguments must name this same descriptor. Standard input, output
  // and error go to /dev/null, and the server inherits the full environment.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], kDisplayFd);
  std::vector<std::string> args = argv;
  std::vector<char*> c_args = CStrings(args);
  pid_t pid = -1;
  int spawn_error = posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawn_error != 0) {
    close(pipe_fds[0]);
    error = "cannot start " + argv[0] + ": " + std::strerror(spawn_error);
    return nullptr;
  }
  std::unique_ptr<XServer> server(new XServer());
  // The pid is stored before the wait so that, on failure, freeing `server` stops the child.
  server->pid_ = pid;
  bool reported = ReadDisplayNumber(pipe_fds[0], pid, server->display_, error);
  close(pipe_fds[0]);
  if (!reported) {
    error = argv[0] + ": " + error;
    return nullptr;  // the destructor stops what is left of the process
  }
  return server;
}

std::unique_ptr<XServer> XServer::StartXvfb(int width, int height, std::string& error) {
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // For example, 3840 and 1080 give "-screen 0 3840x1080x24"; -nolisten tcp keeps the server on
  // local connections.
  return Launch({"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-noreset", "-nolisten", "tcp",
                 "-screen", "0", screen},
                error);
}

std::unique_ptr<XServer> XServer::StartXorgDummy(int outputs, std::string& error) {
  if (outputs < 1 || outputs > 16) {
    error = "the dummy driver has 1 to 16 outputs";
    return nullptr;
  }
  std::string work_dir = MakeTempDir();
  if (work_dir.empty()) {
    error = "cannot create a temporary directory";
    return nullptr;
  }
  // Xorg is pointed at an empty configuration directory inside the work directory, next to the
  // written config and its log file.
  std::filesystem::create_directories(work_dir + "/conf.d");
  std::ofstream(work_dir + "/xorg.conf") << kDummyConfig;
  std::unique_ptr<XServer> server =
      Launch({"Xorg", "-config", work_dir + "/xorg.conf", "-configdir", work_dir + "/conf.d",
              "-logfile", work_dir + "/xorg.log", "-displayfd", std::to_string(kDisplayFd),
              "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"},
             error);
  if (!server) {
    // No XServer owns the directory yet, so it is removed here.
    std::filesystem::remove_all(work_dir);
    return nullptr;
  }
  // Set before the outputs are enabled so that a failure there still removes the directory when
  // `server` is freed.
  server->work_dir_ = work_dir;
  if (!server->EnableDummyOutputs(outputs, error)) return nullptr;
  return server;
}

bool XServer::EnableDummyOutputs(int outputs, std::string& error) const {
  // Outputs are set up in order because --right-of names the previous output. For two outputs,
  // DUMMY0 goes to 0x0 and becomes primary; DUMMY1 gets the five modes added and sits to its
  // right; both run at 1920x1080.
  for (int i = 0; i < outputs; ++i) {
    std::string name = "DUMMY" + std::to_string(i);
    for (const std::string& mode : kDummyModes) {
      // Output 0 already has the driver's whole mode list; --addmode fails for modes it has.
      if (i > 0 && !Xrandr({"--addmode", name, mode}, error)) return false;
    }
    std::vector<std::string> args = {"--output", name, "--mode", "1920x1080"};
    if (i == 0) {
      args.insert(args.end(), {"--pos", "0x0", "--primary"});
    } else {
      args.insert(args.end(), {"--right-of", "DUMMY" + std::to_string(i - 1)});
    }
    if (!Xrandr(args, error)) return false;
  }
  return true;
}

XServer::~XServer() {
  // The pid is only set once spawning succeeded; the work directory is only set for Xorg.
  if (pid_ > 0) StopProcess(pid_);
  if (!work_dir_.empty()) std::filesystem::remove_all(work_dir_);
}

bool XServer::Xrandr(const std::vector<std::string>& args, std::string& error) const {
  std::string output;
  // Xrandr's output is discarded.
  return XrandrOutput(args, output, error);
}

bool XServer::XrandrOutput(const std::vector<std::string>& args, std::string& output,
                           std::string& error) const {
  std::vector<std::string> argv = {"xrandr"};
  argv.insert(argv.end(), args.begin(), args.end());
  // display_ sets DISPLAY so xrandr talks to this server, with RunProgram's default 20 s timeout.
  return RunProgram(argv, display_, output, error);
}

bool XServer::AddMonitor(const std::string& name, Rect rect, bool primary, std::string& error,
                         const std::string& outputs) const {
  // Physical size at about 96 dpi; it only matters to programs that compute a DPI.
  std::string geometry = std::to_string(rect.width) + "/" + std::to_string(rect.width / 4) + "x" +
                         std::to_string(rect.height) + "/" + std::to_string(rect.height / 4) + "+" +
                         std::to_string(rect.x) + "+" + std::to_string(rect.y);
  return Xrandr({"--setmonitor", (primary ? "*" : "") + name, geometry, outputs}, error);
}

bool XServer::FillRect(Rect rect, uint32_t rgb, std::string& error) const {
  // Uses its own short-lived connection, so it needs nothing open beforehand. Once the display
  // opens it always returns true.
  Display* display = XOpenDisplay(display_.c_str());
  if (display == nullptr) {
    error = "cannot open " + display_;
    return false;
  }
  Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  // TrueColor 24-bit visuals take the pixel value as 0xRRGGBB.
  XSetForeground(display, gc, rgb);
  XFillRectangle(display, root, gc, rect.x, rect.y, static_cast<unsigned>(rect.width),
                 static_cast<unsigned>(rect.height));
  XFreeGC(display, gc);
  // Blocks until the server has processed the fill.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

bool XServer::SetOutputEdid(const std::string& output, const std::vector<uint8_t>& edid,
                            std::string& error) const {
  Display* display = XOpenDisplay(display_.c_str());
  if (display == nullptr) {
    error = "cannot open " + display_;
    return false;
  }
  // Every output whose name matches gets its EDID replaced as 8-bit integer data. If there are no
  // resources or no match, the result is false with an error.
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  Atom edid_atom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, False);
  bool found = false;
  for (int i = 0; resources != nullptr && i < resources->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (info != nullptr && output == info->name) {
      XRRChangeOutputProperty(display, resources->outputs[i], edid_atom, XA_INTEGER, 8,
                              PropModeReplace, edid.data(), static_cast<int>(edid.size()));
      found = true;
    }
    if (info != nullptr) XRRFreeOutputInfo(info);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  // Syncing before closing applies the property change before the call returns.
  XSync(display, False);
  XCloseDisplay(display);
  if (!found) error = "no output " + output;
  return found;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // Records whether the variable existed and its old value, so the destructor can restore or unset
  // it.
  const char* old = std::getenv(name_.c_str());
  had_value_ = old != nullptr;
  if (had_value_) old_value_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// The path is empty when creation failed, and the destructor then removes nothing.
TempDir::TempDir() : path_(MakeTempDir()) {}

TempDir::~TempDir() {
  if (!path_.empty()) std::filesystem::remove_all(path_);
}

}  // namespace orvan::test
