// The manager's line to the worker: an unbounded channel with many senders and one receiver
// (sending never blocks), and a one-message channel for the shutdown acknowledgement. Either
// side learns when the other is gone: a send to a dropped receiver fails, a receiver whose
// senders are all dropped reports the disconnection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/expected.h"

namespace lumivane_lib::download::channel {

// The error text of a send whose receiver is gone.
inline constexpr const char* kClosedText = "sending on a closed channel";

template <class T>
struct Shared {
  std::mutex mutex;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
  // Called after each queued value, so a receiver that sleeps in a poll wakes at once.
  std::function<void()> wake;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Shared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value; fails with kClosedText (and drops the value) when the receiver is gone.
  common::Expected<void, std::string> send(T value) {
    if (!shared_) return common::unexpected(std::string(kClosedText));
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive) return common::unexpected(std::string(kClosedText));
    shared_->queue.push_back(std::move(value));
    if (shared_->wake) shared_->wake();
    return {};
  }

  // Whether the receiver is gone.
  bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return !shared_->receiver_alive;
  }

  // Drops this sender early.
  void release() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->senders;
    }
    shared_.reset();
  }

 private:
  std::shared_ptr<Shared<T>> shared_;
};

enum class ReceiveStatus { Value, Empty, Disconnected };

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::exchange(other.shared_, nullptr);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The oldest waiting value; Empty when none waits, Disconnected when none waits and every
  // sender is gone.
  ReceiveStatus try_receive(std::optional<T>& out) {
    if (!shared_) return ReceiveStatus::Disconnected;
    std::lock_guard lock(shared_->mutex);
    if (!shared_->queue.empty()) {
      out.emplace(std::move(shared_->queue.front()));
      shared_->queue.pop_front();
      return ReceiveStatus::Value;
    }
    return shared_->senders == 0 ? ReceiveStatus::Disconnected : ReceiveStatus::Empty;
  }

  // Sets (or, with an empty function, clears) what a send calls to wake the receiver. The
  // function runs under the channel's lock and must not block.
  void set_waker(std::function<void()> wake) {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->wake = std::move(wake);
  }

  // Closes the receiving end: later sends fail, waiting values are dropped.
  void close() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      shared_->wake = nullptr;
      dropped.swap(shared_->queue);
    }
    shared_.reset();
  }

 private:
  std::shared_ptr<Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

// The one-message acknowledgement channel.
struct AckShared {
  std::mutex mutex;
  std::condition_variable changed;
  bool acknowledged = false;
  bool sender_dropped = false;
};

class AckSender {
 public:
  explicit AckSender(std::shared_ptr<AckShared> shared) : shared_(std::move(shared)) {}
  AckSender(AckSender&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  AckSender& operator=(AckSender&& other) noexcept {
    if (this != &other) {
      drop();
      shared_ = std::exchange(other.shared_, nullptr);
    }
    return *this;
  }
  AckSender(const AckSender&) = delete;
  AckSender& operator=(const AckSender&) = delete;
  ~AckSender() { drop(); }

  // Sends the one message; the sender is used up.
  void acknowledge() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->acknowledged = true;
    }
    shared_->changed.notify_all();
    shared_.reset();
  }

 private:
  void drop() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->sender_dropped = true;
    }
    shared_->changed.notify_all();
    shared_.reset();
  }
  std::shared_ptr<AckShared> shared_;
};

enum class AckOutcome { Acknowledged, SenderDropped, TimedOut };

class AckReceiver {
 public:
  explicit AckReceiver(std::shared_ptr<AckShared> shared) : shared_(std::move(shared)) {}

  // Waits for the message until `deadline` of the steady clock.
  AckOutcome wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    const bool done = shared_->changed.wait_until(
        lock, deadline, [&] { return shared_->acknowledged || shared_->sender_dropped; });
    if (!done) return AckOutcome::TimedOut;
    return shared_->acknowledged ? AckOutcome::Acknowledged : AckOutcome::SenderDropped;
  }

 private:
  std::shared_ptr<AckShared> shared_;
};

inline std::pair<AckSender, AckReceiver> make_ack_channel() {
  auto shared = std::make_shared<AckShared>();
  return {AckSender(shared), AckReceiver(shared)};
}

}  // namespace lumivane_lib::download::channel
