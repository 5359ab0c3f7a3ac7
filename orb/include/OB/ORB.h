// The ORB: CORBA::ORB_init with its command-line options and configuration
// file, the properties they set, the logger through which the ORB writes
// its diagnostics and trace entries, and the ORB's shutdown.
//
// ORB_init carries the version of the headers the program was built with;
// the library refuses to start when it differs from its own.
#ifndef OB_ORB_H
#define OB_ORB_H

#include <map>
#include <memory>
#include <string>

#include "OB/Basic.h"
#include "OB/RefCount.h"

#define OB_VERSION "4.0.3"

namespace CORBA {
class Object;
typedef Object* Object_ptr;
class ORB;
typedef ORB* ORB_ptr;
typedef OB::ObjVar<ORB> ORB_var;
}  // namespace CORBA

namespace OB {

class ClientManager;

// Where the ORB's diagnostics go. The default writes to std::cerr:
// "error: text", "warning: text", and trace entries as
// "[ category: text ]" with two blanks after every line end in the text;
// each ends with a line end and a flush.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void error(const std::string& text) = 0;
  virtual void warning(const std::string& text) = 0;
  virtual void trace(const char* category, const std::string& text) = 0;
};

// The logger that ORBs use; tests may replace it (null restores the default).
Logger& logger();
void setLogger(Logger* logger);

// The files that the ORB reads, configuration and reference files, are
// small; one is read no further than MaxFileBytes and one byte more, so a
// file that does not end within the bound shows as longer than it.
constexpr size_t MaxFileBytes = 1 << 20;
// The file's first bytes, at most MaxFileBytes + 1, into text; false when
// the file cannot be opened or read (a directory included).
bool readFileStart(const std::string& path, std::string& text);

// Configuration keys ("ooc.orb.trace.retry" and the like) and their values.
class Properties {
 public:
  void set(const std::string& key, const std::string& value) { values_[key] = value; }
  // Null when the key is not set.
  const std::string* get(const std::string& key) const;
  // The value as an integer; def when unset or not a number.
  long getInt(const std::string& key, long def) const;
  // Loads "key=value" lines ('#' starts a comment); false when the file
  // cannot be read or does not end within MaxFileBytes.
  bool load(const std::string& fileName);

  const std::map<std::string, std::string>& all() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

// Values of OB::RetryPolicy.
typedef CORBA::Short RetryPolicy;
constexpr RetryPolicy RETRY_NEVER = 0;
constexpr RetryPolicy RETRY_STRICT = 1;
constexpr RetryPolicy RETRY_ALWAYS = 2;

// The state that an ORB and all its references share.
class ORBInstance : public SimpleRefCount {
 public:
  explicit ORBInstance(const Properties& props);
  ~ORBInstance() override;

  const Properties& properties() const { return props_; }
  ClientManager& clientManager() { return *clientManager_; }

  int traceRetry() const { return traceRetry_; }
  int traceConnections() const { return traceConnections_; }
  CORBA::ULong nativeCharCodeSet() const { return nativeCharCodeSet_; }
  CORBA::ULong maxMessageSize() const { return maxMessageSize_; }

  bool destroyed() const { return destroyed_; }
  // Shuts every connection down; later requests fail.
  void destroy();

 private:
  Properties props_;
  std::unique_ptr<ClientManager> clientManager_;
  int traceRetry_;
  int traceConnections_;
  CORBA::ULong nativeCharCodeSet_;
  CORBA::ULong maxMessageSize_;
  bool destroyed_ = false;
};

CORBA::ORB_ptr ORBInit(int& argc, char** argv, const char* orbId, const char* headerVersion);
extern const char* const LibraryVersion;

}  // namespace OB

namespace CORBA {

class ORB : public OB::SimpleRefCount {
 public:
  explicit ORB(OB::ORBInstance* instance);  // adopts the instance's count
  ~ORB() override;

  // Resolves "IOR:", "corbaloc:", "corbaname:", "file:" and "relfile:" URLs.
  Object_ptr string_to_object(const char* url);
  char* object_to_string(Object_ptr obj);
  // Shuts the ORB down; later calls raise BAD_INV_ORDER.
  void destroy();

  static ORB_ptr _duplicate(ORB_ptr orb) {
    OB::incRef(orb);
    return orb;
  }
  static ORB_ptr _nil() { return nullptr; }

  OB::ORBInstance* _OB_instance() const { return instance_; }

 private:
  OB::ORBInstance* instance_;
};

inline Boolean is_nil(ORB_ptr orb) { return orb == nullptr; }
inline void release(ORB_ptr orb) { OB::decRef(orb); }

inline ORB_ptr ORB_init(int& argc, char** argv, const char* orb_identifier = "") {
  return OB::ORBInit(argc, argv, orb_identifier, OB_VERSION);
}

}  // namespace CORBA

#endif
