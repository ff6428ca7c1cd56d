#pragma once
// The single-instance guard of the release build, which the shell holds through the application's
// uniqueness. Before a relaunch the page asks it to let go, so the new copy is not taken for a second
// instance. The shell registers an implementation as a managed state only in the release build (the
// only one with a guard), so in every other build the command finds none and does nothing.
namespace nuvel::single_instance {

class Guard {
 public:
  virtual ~Guard() = default;
  virtual void release() = 0;
};

}  // namespace nuvel::single_instance
