// What an opened write folder (file_writer::WriteFolder) knows of its folder: its host location
// and every name it holds, listed once. Shared by the file writer and the copies into a folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/file_writer.h"
#include "platform/result.h"

namespace platform::file_writer {

struct WriteFolder::State {
  struct Held {
    std::string spelling;
    bool folder = false;
  };
  // When the folder last changed, as the host tells it (with its identity): every name made or
  // removed in it moves the times on. Linux gives a folder whose times were looked at a finer
  // time at its next change (multigrain times, since 6.13), so no change hides in one clock tick;
  // an older kernel's coarse times can hide another run's change made in the tick of our own.
  struct Stamp {
    ino_t inode = 0;
    timespec changed{};
    timespec modified{};
    bool operator==(const Stamp& other) const;
  };

  // The folder at `path` listed, with the temporary files of killed writers swept from it: 3 when
  // the folder is missing, 267 when the path is not a folder.
  static Result<std::unique_ptr<State>> open(std::string_view path);

  std::string path;
  std::filesystem::path host;
  // Every name the folder holds, by its key under the machine's one name comparison: a lookup
  // costs the same for every name, whatever its letters.
  std::unordered_map<std::string, Held> names;
  // The folder as it stood when it was listed, moved on by each change these writes made.
  Stamp stamp;

  // A name listed: Windows holds one of names that differ in case only; of several the host
  // holds, the first in byte order is the one, as the machine's path lookup takes it.
  void list(const std::string& spelling, bool folder);
  // A name made since the listing; one the folder holds already keeps its spelling.
  void remember(const std::string& spelling, bool folder);
  // Lists every name the folder holds; tells whether a writer's temporary name is among them.
  bool list_all();
  // The name as listed, without a look at the folder.
  const Held* find(std::string_view name) const;
  // The name as the folder holds it now: when the folder changed since it was listed other than
  // by these writes (another run made or removed a name), it is listed again first, so a name
  // made since is found and never made a second time in another spelling. One status call
  // otherwise.
  const Held* look_up(std::string_view name);
  // A change these writes made in the folder (a name made, replaced or removed): the folder's
  // new times are theirs, not another run's. Called right after the change, so only a name
  // another run makes between the two calls is taken for theirs; a name that both make at once
  // can meet as it can without any listing (the host has no case-blind create).
  void note_own_change();
};

}  // namespace platform::file_writer
