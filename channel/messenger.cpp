/*
 * Routes byte messages to handlers by channel name. Each channel entry gets its own SerialExecutor
 * on first use, and every call for that channel is queued there. Replies are wrapped so they
 * always reach the app thread through the poster. The channel map and its handlers are shared with
 * the executor threads under mutex_.
 */
#include "messenger.h"

namespace orvan {

Messenger::Messenger(AppPoster post_to_app, ThreadHooks hooks)
    : post_to_app_(std::move(post_to_app)), hooks_(std::move(hooks)) {}

// After the swap, channels_ is empty, so a task that runs while the executors wind down finds no
// handler and answers with an empty reply.
Messenger::~Messenger() {
  // Join the executors outside the lock: a running handler may still call SetHandler.
  std::map<std::string, Channel> channels;
  {
    std::lock_guard lock(mutex_);
    channels.swap(channels_);
  }
  channels.clear();
}

// The caller must hold mutex_. The entry and its executor remain even after the handler is
// removed.
Messenger::Channel& Messenger::ChannelLocked(const std::string& name) {
  Channel& channel = channels_[name];
  if (!channel.executor) {
    channel.executor = std::make_unique<SerialExecutor>(hooks_.on_start, hooks_.on_exit);
  }
  return channel;
}

void Messenger::SetHandler(const std::string& channel, BinaryHandler handler) {
  std::lock_guard lock(mutex_);
  ChannelLocked(channel).handler = std::move(handler);
}

void Messenger::Send(const std::string& channel_name, EncodableBytes message,
                     BinaryReply on_reply) {
  AppPoster post = post_to_app_;
  // `deliver` may be called from any thread, and it never runs `on_reply` directly; it always
  // posts it to the app thread.
  BinaryReply deliver = [post, on_reply = std::move(on_reply)](EncodableBytes reply) {
    post([on_reply, reply = std::move(reply)]() mutable {
      if (on_reply) on_reply(std::move(reply));
    });
  };

  std::lock_guard lock(mutex_);
  auto it = channels_.find(channel_name);
  // A channel that never had a handler set answers at once with an empty reply and creates no
  // executor.
  if (it == channels_.end()) {
    deliver({});
    return;
  }
  // The handler is looked up when the task runs, not when it is queued. It is copied under the
  // lock and called outside it, so a handler can call SetHandler without deadlocking.
  it->second.executor->Post(
      [this, channel_name, message = std::move(message), deliver = std::move(deliver)] {
        BinaryHandler handler;
        {
          std::lock_guard handler_lock(mutex_);
          auto found = channels_.find(channel_name);
          if (found != channels_.end()) handler = found->second.handler;
        }
        if (handler) {
          handler(message, deliver);
        } else {
          deliver({});
        }
      });
}

}  // namespace orvan
