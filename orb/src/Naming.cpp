#include "OB/Naming.h"

#include <memory>

#include "OB/CDR.h"
#include "OB/Except.h"
#include "OB/Minor.h"
#include "OB/Object.h"
#include "OB/StubImpl.h"

namespace OB {

namespace {

const char NamingContextRepId[] = "IDL:omg.org/CosNaming/NamingContext:1.0";
const char NotFoundRepId[] = "IDL:omg.org/CosNaming/NamingContext/NotFound:1.0";
const char CannotProceedRepId[] = "IDL:omg.org/CosNaming/NamingContext/CannotProceed:1.0";
const char InvalidNameRepId[] = "IDL:omg.org/CosNaming/NamingContext/InvalidName:1.0";

[[noreturn]] void invalidName() {
  throw CORBA::BAD_PARAM("URL: invalid name", MinorBadSchemeSpecificPart, CORBA::COMPLETED_NO);
}

// One component's text, split at its unescaped '.'.
NameComponent parseComponent(const std::string& text) {
  if (text.empty()) invalidName();
  NameComponent c;
  std::string* field = &c.id;
  bool sawDot = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '\\') {
      if (++i == text.size()) invalidName();
      ch = text[i];
      if (ch != '/' && ch != '.' && ch != '\\') invalidName();
      field->push_back(ch);
    } else if (ch == '.') {
      if (sawDot) invalidName();
      sawDot = true;
      field = &c.kind;
    } else if (ch == '\0') {
      invalidName();  // a CDR string cannot carry it
    } else {
      field->push_back(ch);
    }
  }
  // "." alone is the component with empty id and kind; otherwise a dot
  // must be followed by a kind, since "id" alone already means kind "".
  if (sawDot && c.kind.empty() && text != ".") invalidName();
  return c;
}

void writeName(OutputStreamImpl& out, const Name& name) {
  out.write_ulong(static_cast<CORBA::ULong>(name.size()));
  for (const NameComponent& c : name) {
    out.write_string(c.id);
    out.write_string(c.kind);
  }
}

// The exception that stands for a user exception of NamingContext::resolve.
[[noreturn]] void raiseNamingException(const std::string& id) {
  if (id == NotFoundRepId)
    throw CORBA::BAD_PARAM("URL: name not found", MinorOther, CORBA::COMPLETED_NO);
  if (id == CannotProceedRepId)
    throw CORBA::BAD_PARAM("URL: name resolution cannot proceed", MinorOther, CORBA::COMPLETED_NO);
  invalidName();
}

bool isNamingException(const std::string& id) {
  return id == NotFoundRepId || id == CannotProceedRepId || id == InvalidNameRepId;
}

// The one operation of CosNaming::NamingContext that corbaname needs. Its
// attempt loop is twoWay's, except that the user exceptions of resolve
// are read and mapped instead of ending as CORBA::UNKNOWN.
class NamingContextStub : public MarshalStubImpl {
 public:
  IORRef resolve(const Name& name) {
    for (;;) {
      Downcall_var down = createDowncall("resolve", true);
      try {
        OutputStreamImpl* out = beginWriting(down);
        try {
          writeName(*out, name);
        } catch (const CORBA::SystemException& ex) {
          writingFailure(down, ex);
        }
        endWriting(down);
        sendAndWait(down);
        bool userException;
        InputStreamImpl* in = beginReading(down, userException);
        IORRef result;
        std::string exceptionId;
        try {
          if (userException)
            in->read_string(exceptionId);
          else
            result = std::make_shared<const IOR>(readIOR(*in));
        } catch (const CORBA::SystemException& ex) {
          readingFailure(down, ex);
        }
        if (userException && isNamingException(exceptionId)) raiseNamingException(exceptionId);
        endReading(down);  // raises UNKNOWN for any other user exception
        return result;
      } catch (const FailureException& ex) {
        nextProfile(down, ex);
      }
    }
  }
};

class NamingContextRef : public virtual CORBA::Object {
 public:
  MarshalStubImpl* _OB_createMarshalStubImpl() override { return new NamingContextStub; }
  const char* const* _OB_ids() const override {
    static const char* const ids[] = {NamingContextRepId, nullptr};
    return ids;
  }
};

}  // namespace

Name parseStringName(const std::string& stringName) {
  Name name;
  if (stringName.empty()) return name;
  std::string component;
  for (size_t i = 0; i < stringName.size(); ++i) {
    char ch = stringName[i];
    if (ch == '\\') {
      // The escape stays for parseComponent; only its partner is skipped.
      component.push_back(ch);
      if (++i == stringName.size()) invalidName();
      component.push_back(stringName[i]);
    } else if (ch == '/') {
      name.push_back(parseComponent(component));
      component.clear();
    } else {
      component.push_back(ch);
    }
  }
  name.push_back(parseComponent(component));
  return name;
}

IORRef resolveCorbaname(ORBInstance* orb, const IORRef& namingContext,
                        const std::string& stringName) {
  Name name = parseStringName(stringName);
  if (name.empty()) return namingContext;
  if (orb == nullptr) {
    throw CORBA::BAD_PARAM("URL: corbaname: needs an ORB", MinorBadSchemeSpecificPart,
                           CORBA::COMPLETED_NO);
  }
  ObjVar<NamingContextRef> context = new NamingContextRef;
  context->_OB_init(orb, namingContext);
  return invoke<NamingContextStub>(
      *context, [&name](NamingContextStub* stub) { return stub->resolve(name); });
}

}  // namespace OB
