// Private X servers for tests: Xvfb for screens and virtual monitors, Xorg with the dummy
// driver for real multi-output mode switching. Each server picks a free display number itself
// (-displayfd), keeps running while the object lives (-noreset) and is stopped by its
// destructor, so tests can run in parallel with anything else on the machine.
//
//   std::string error;
//   auto server = orvan::test::XServer::StartXvfb(3840, 1080, error);
//   ASSERT_TRUE(server) << error;
//   ASSERT_TRUE(server->AddMonitor("LEFT", {0, 0, 1920, 1080}, false, error)) << error;
//   orvan::test::ScopedEnv display("DISPLAY", server->display());
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvan::test {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Runs a program found on PATH with DISPLAY set to `display` (unless empty), waits at most
// `timeout`, and gives its standard output and error in `output`. False (with a reason in
// `error`) when it cannot start, times out or exits with a status other than 0.
bool RunProgram(const std::vector<std::string>& argv, const std::string& display,
                std::string& output, std::string& error,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

class XServer {
 public:
  // Xvfb with one screen of width x height at 24 bits. Its RandR output is called "screen".
  static std::unique_ptr<XServer> StartXvfb(int width, int height, std::string& error);

  // Xorg with the dummy driver and `outputs` (1 to 16) connected outputs "DUMMY0", "DUMMY1",
  // …, each at 1920x1080 60 Hz, placed left to right from (0, 0); "DUMMY0" is primary. Every
  // output offers at least 1920x1080, 1600x900, 1280x1024, 1280x720 and 1024x768.
  static std::unique_ptr<XServer> StartXorgDummy(int outputs, std::string& error);

  ~XServer();  // stops the server and waits for it
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // The display name, for example ":7".
  const std::string& display() const { return display_; }

  // Runs `xrandr <args>` on this display.
  bool Xrandr(const std::vector<std::string>& args, std::string& error) const;
  // Like Xrandr, and gives xrandr's output.
  bool XrandrOutput(const std::vector<std::string>& args, std::string& output,
                    std::string& error) const;

  // Defines a RandR monitor with `xrandr --setmonitor`. `outputs` is "none" or a comma list
  // of outputs; a monitor given an output replaces that output's automatic monitor.
  bool AddMonitor(const std::string& name, Rect rect, bool primary, std::string& error,
                  const std::string& outputs = "none") const;

  // Fills a rectangle of the root window with an RGB colour (0xRRGGBB) and waits until the
  // server has drawn it.
  bool FillRect(Rect rect, uint32_t rgb, std::string& error) const;

  // Sets the EDID property of a RandR output, as a monitor's driver would.
  bool SetOutputEdid(const std::string& output, const std::vector<uint8_t>& edid,
                     std::string& error) const;

 private:
  XServer() = default;
  static std::unique_ptr<XServer> Launch(const std::vector<std::string>& argv, std::string& error);
  bool EnableDummyOutputs(int outputs, std::string& error) const;

  pid_t pid_ = -1;
  std::string display_;
  std::string work_dir_;  // Xorg's configuration and log; removed with the server
};

// Sets an environment variable for the life of the object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

// A fresh empty directory under the system's temporary directory, removed with its contents
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orvan::test
