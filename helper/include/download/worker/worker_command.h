// What the manager sends the worker: seven commands over one channel.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "download/manager/channel.h"
#include "download/storage/task_paths.h"

namespace lumivane_lib::download {

// The content of a Create: the validated request and the task's four paths.
struct DownloadRequest {
  std::string task_id;
  std::string url;  // trimmed
  std::string save_dir;
  std::string file_name;
  std::string expected_sha256;  // case kept
  std::unique_ptr<TaskPaths> paths;
};

namespace command {
struct Create {
  DownloadRequest request;
};
struct Start {
  std::string task_id;
};
struct Pause {
  std::string task_id;
};
struct Resume {
  std::string task_id;
};
struct Cancel {
  std::string task_id;
};
struct Retire {
  std::string task_id;
};
struct Shutdown {
  channel::AckSender acknowledgement;
};
}  // namespace command

using WorkerCommand = std::variant<command::Create, command::Start, command::Pause, command::Resume,
                                   command::Cancel, command::Retire, command::Shutdown>;

using CommandSender = channel::Sender<WorkerCommand>;
using CommandReceiver = channel::Receiver<WorkerCommand>;

}  // namespace lumivane_lib::download
