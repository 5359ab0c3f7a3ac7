// The omniORB peer service (tests/peer/quorvel_peer) as a fixture: one run
// in a folder of its own, with its reference file and its log of the calls
// its servant received, one line per call.
#ifndef TEST_QUORVELPEER_H
#define TEST_QUORVELPEER_H

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace interop {

class QuorvelPeer {
 public:
  QuorvelPeer();
  ~QuorvelPeer() { stop(); }

  // The peer binary, when it has been built.
  static std::string binary();
  static bool available() { return isExecutable(binary()); }

  // Starts the peer with these options (omniORB's -ORB options included)
  // and waits for "ready". False, with the peer's output in lastError(),
  // when it does not get ready.
  bool start(const std::vector<std::string>& options);
  // Stops it and starts it again with the same options on the same port
  // (start must have been given --port).
  bool restart();
  void stop() { process_.stop(); }

  const std::string& dir() const { return dir_.path(); }
  std::string refFile() const { return dir_.file("QuorvelCorba.ref"); }
  // The first word of the reference file.
  std::string ref() const;
  // The lines of the call log so far.
  std::vector<std::string> calls() const;
  const std::string& lastError() const { return lastError_; }

 private:
  TempDir dir_;
  ChildProcess process_;
  std::vector<std::string> options_;
  std::string lastError_;
};

}  // namespace interop

#endif
