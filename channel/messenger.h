// Carries channel messages as bytes between the app thread and the native handlers.
//
// Every channel that has a handler gets its own serial executor thread: its calls run there
// one at a time, in arrival order, so a slow call on one channel never delays another channel.
// Replies travel back as bytes and are handed to the app thread through the poster given at
// construction. Nothing is shared by reference across the two sides.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "encodable_value.h"
#include "serial_executor.h"

namespace orvan {

using BinaryReply = std::function<void(EncodableBytes reply)>;
using BinaryHandler = std::function<void(const EncodableBytes& message, BinaryReply reply)>;
// Runs a task on the app thread, later (never inside the caller's stack).
using AppPoster = std::function<void(std::function<void()> task)>;

class Messenger {
 public:
  struct ThreadHooks {
    std::function<void()> on_start;
    std::function<void()> on_exit;
  };

  explicit Messenger(AppPoster post_to_app, ThreadHooks hooks = {});
  ~Messenger();

  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // Installs (or, with an empty handler, removes) the handler of `channel`. Calls already
  // queued run with whatever handler is installed when their turn comes.
  void SetHandler(const std::string& channel, BinaryHandler handler);

  // Queues `message` for the channel's handler; `on_reply` runs on the app thread with the
  // reply bytes. A channel without a handler answers with an empty reply (not implemented).
  void Send(const std::string& channel, EncodableBytes message, BinaryReply on_reply);

 private:
  struct Channel {
    std::unique_ptr<SerialExecutor> executor;
    BinaryHandler handler;  // guarded by Messenger::mutex_
  };

  Channel& ChannelLocked(const std::string& name);

  AppPoster post_to_app_;
  ThreadHooks hooks_;
  std::mutex mutex_;  // guards channels_ and every Channel::handler
  std::map<std::string, Channel> channels_;
};

}  // namespace orvan
