// TypeCodes and Anys: TypeCodes read from CDR in both byte orders and
// written back, refusal of malformed or too deeply nested input, equality
// and equivalence, the TypeCode constant built on first use, and the Any's
// ownership of what it holds (counts of references, copies of longs and
// strings), its type test and its insertion and extraction operators.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OB/Any.h"
#include "OB/CDR.h"
#include "OB/IOR.h"
#include "OB/Minor.h"
#include "OB/Object.h"
#include "OB/ORB.h"
#include "OB/TypeCode.h"
#include "TestORB.h"
#include "TestCDR.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test::TestCDRWriter;
using CORBA::TypeCode_var;

// Writes one TypeCode with the tests' own CDR writer.
typedef std::function<void(TestCDRWriter&)> TCWriter;

// The kind alone as a ulong; this is a whole TypeCode only for kinds without parameters, and the
// malformed cases also use it on kinds that need more, to write them cut short.
TCWriter basicTC(uint32_t kind) {
  return [kind](TestCDRWriter& w) { w.writeULong(kind); };
}

// A tk_string bound is a simple parameter: it follows the kind directly rather than sitting in an
// encapsulation, so there is no length or byte-order octet.
TCWriter stringTC(uint32_t bound) {
  return [bound](TestCDRWriter& w) {
    w.writeULong(CORBA::tk_string);
    w.writeULong(bound);
  };
}

// tk_objref or tk_alias: the kind, then the parameters in an encapsulation.
TCWriter complexTC(uint32_t kind, std::string id, std::string name, TCWriter content = nullptr) {
  // Captures by value, so the returned writer holds its own copies of the id, name and content
  // writer and can run after this call has returned.
  return [=](TestCDRWriter& w) {
    w.writeULong(kind);
    // The parameters go into a separate writer of the same byte order, so their total length is
    // known before they are written as one octet sequence.
    TestCDRWriter params(w.littleEndian());
    // An encapsulation starts with its own byte-order octet, taken from the outer writer here. In
    // a little-endian objref the kind takes octets 0 to 3, the length 4 to 7, and this flag is
    // octet 8, which the malformed cases patch.
    params.writeBoolean(w.littleEndian());
    params.writeString(id);
    params.writeString(name);
    // An alias's content is written inside the alias's encapsulation, so each nested alias adds
    // one more encapsulation around the next.
    if (content) content(params);
    w.writeOctetSeq(params.bytes());
  };
}

TCWriter objrefTC(std::string id, std::string name) {
  return complexTC(CORBA::tk_objref, id, name);
}

TCWriter aliasTC(std::string id, std::string name, TCWriter content) {
  return complexTC(CORBA::tk_alias, id, name, content);
}

Bytes bytesOf(const TCWriter& tc, bool little) {
  TestCDRWriter w(little);
  tc(w);
  return w.bytes();
}

// Returns a new reference that the caller owns: tests wrap it in a TypeCode_var or release it. The
// byte order must be the one the bytes were written in.
CORBA::TypeCode_ptr readTC(const Bytes& bytes, bool little) {
  OB::InputStreamImpl in(bytes.data(), bytes.size(), little);
  return OB::readTypeCode(in);
}

// --- TypeCodes --------------------------------------------------------------

TEST(TypeCodeTest, ReadsEachBuiltKindInBothByteOrders) {
  // Every kind is written and read in the same byte order, so a reader that ignored the order
  // would fail one of the two passes.
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");

    TypeCode_var tc = readTC(bytesOf(objrefTC("IDL:A/B:1.0", "B"), little), little);
    EXPECT_EQ(tc->kind(), CORBA::tk_objref);
    EXPECT_STREQ(tc->id(), "IDL:A/B:1.0");
    EXPECT_STREQ(tc->name(), "B");

    // Assigning to the TypeCode_var releases the objref TypeCode that it held before.
    tc = readTC(bytesOf(aliasTC("IDL:Name:1.0", "Name", stringTC(10)), little), little);
    EXPECT_EQ(tc->kind(), CORBA::tk_alias);
    EXPECT_STREQ(tc->id(), "IDL:Name:1.0");
    EXPECT_STREQ(tc->name(), "Name");
    TypeCode_var content = tc->content_type();
    EXPECT_EQ(content->kind(), CORBA::tk_string);
    EXPECT_EQ(content->length(), 10u);

    // Kinds without parameters, each written as its kind alone.
    for (CORBA::TCKind kind : {CORBA::tk_null, CORBA::tk_void, CORBA::tk_long, CORBA::tk_octet,
                               CORBA::tk_TypeCode, CORBA::tk_wchar}) {
      tc = readTC(bytesOf(basicTC(kind), little), little);
      EXPECT_EQ(tc->kind(), kind);
    }
  }
}

// OB's writer must give exactly the bytes the tests' own writer makes. The expected bytes are
// built in the host's byte order, which is the order the comparison requires of OutputStreamImpl's
// output.
TEST(TypeCodeTest, WritesWhatTheStandardEncodingSays) {
  TypeCode_var objref = OB::createObjrefTC("IDL:A/B:1.0", "B");
  TypeCode_var alias = OB::createAliasTC("IDL:Alias:1.0", "Alias", objref);
  TypeCode_var str = OB::createStringTC(7);
  const struct {
    CORBA::TypeCode_ptr tc;
    TCWriter expected;
  } cases[] = {
      {objref, objrefTC("IDL:A/B:1.0", "B")},
      {alias, aliasTC("IDL:Alias:1.0", "Alias", objrefTC("IDL:A/B:1.0", "B"))},
      {str, stringTC(7)},
      {CORBA::_tc_long, basicTC(CORBA::tk_long)},
  };
  for (const auto& c : cases) {
    OB::OutputStreamImpl out;
    OB::writeTypeCode(out, c.tc);
    EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), bytesOf(c.expected, OB::HostLittleEndian));
    // Reading back what was written must give an equal TypeCode, so writer and reader agree on the
    // layout of every parameter.
    TypeCode_var back = readTC(Bytes(out.data(), out.data() + out.size()), OB::HostLittleEndian);
    EXPECT_TRUE(back->equal(c.tc));
  }
}

TEST(TypeCodeTest, WritingNilIsRefused) {
  OB::OutputStreamImpl out;
  EXPECT_THROW(OB::writeTypeCode(out, nullptr), CORBA::BAD_TYPECODE);
}

// Runs f; the code and minor of the system exception it raises.
template <class F>
std::pair<CORBA::SysExCode, CORBA::ULong> raised(F f) {
  // Exceptions that are not system exceptions pass through. If f raises nothing, a failure is
  // recorded and UNKNOWN with minor 0 is returned, so the caller's comparisons fail as well.
  try {
    f();
  } catch (const CORBA::SystemException& ex) {
    return {ex._OB_code(), ex.minor()};
  }
  ADD_FAILURE() << "nothing raised";
  return {CORBA::SysExCode::UNKNOWN, 0};
}

// Wraps a long in depth aliases. Depth 0 is the bare long, and each alias adds one nested
// encapsulation.
TCWriter nestedAliases(int depth) {
  TCWriter tc = basicTC(CORBA::tk_long);
  for (int i = 0; i < depth; ++i) tc = aliasTC("IDL:N:1.0", "N", tc);
  return tc;
}

TEST(TypeCodeTest, MalformedInputIsRefusedWithoutReadingPastIt) {
  using C = CORBA::SysExCode;
  // Built little-endian so that the patched offsets below land on the low octet of the parameter
  // length and on the byte-order octet.
  Bytes objref = bytesOf(objrefTC("IDL:A:1.0", "A"), true);
  // Dropping the final octet leaves the parameters one octet short of their declared length.
  Bytes cutParams(objref.begin(), objref.end() - 1);  // the name's NUL is missing
  Bytes longParams = objref;
  // Raises the low octet of the little-endian length to 0xff, so the declared length reaches past
  // the end of the data.
  longParams[4] = 0xff;  // parameter length beyond the data
  Bytes badOrder = objref;
  badOrder[8] = 2;  // the encapsulation's byte-order octet
  Bytes noNul = objref;
  // Overwrites the name's terminating NUL, which is the last octet of the encapsulation.
  noNul.back() = 'x';

  const struct {
    const char* what;
    Bytes bytes;
    C code;
    CORBA::ULong minor;
  } cases[] = {
      {"empty", {}, C::MARSHAL, OB::MinorReadULongOverflow},
      {"kind cut short", {3, 0}, C::MARSHAL, OB::MinorReadULongOverflow},
      {"unknown kind", bytesOf(basicTC(99), true), C::MARSHAL, OB::orbMinor(33)},
      {"string without bound", bytesOf(basicTC(CORBA::tk_string), true), C::MARSHAL,
       OB::MinorReadULongOverflow},
      {"parameters cut short", cutParams, C::MARSHAL, OB::MinorReadSequenceOverflow},
      {"parameter length too long", longParams, C::MARSHAL, OB::MinorReadSequenceOverflow},
      {"bad byte order", badOrder, C::MARSHAL, OB::MinorReadInvalidByteOrder},
      {"name without NUL", noNul, C::MARSHAL, OB::MinorReadStringNoTerminator},
      {"alias without content", bytesOf(complexTC(CORBA::tk_alias, "IDL:N:1.0", "N"), true),
       C::MARSHAL, OB::MinorReadULongOverflow},
      {"aliases nested too deep", bytesOf(nestedAliases(33), true), C::MARSHAL,
       OB::MinorReadInvalidTypeCode},
      {"aliases nested far too deep", bytesOf(nestedAliases(200), true), C::MARSHAL,
       OB::MinorReadInvalidTypeCode},
      {"kind not built here", bytesOf(basicTC(CORBA::tk_struct), true), C::NO_IMPLEMENT, 0},
      {"indirection", bytesOf(basicTC(0xffffffff), true), C::NO_IMPLEMENT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is released so that a case which raises nothing does not leak.
    auto r = raised([&] { CORBA::release(readTC(c.bytes, true)); });
    EXPECT_EQ(r.first, c.code);
    EXPECT_EQ(r.second, c.minor);
  }

  // 33 aliases are refused and 32 are read, which pins the nesting bound between them. Refusing
  // 200 with the same minor shows that deep input is stopped by the bound, not by running out of
  // stack.
  TypeCode_var deepest = readTC(bytesOf(nestedAliases(32), true), true);
  // _OB_unalias strips all 32 alias layers down to the long.
  EXPECT_EQ(deepest->_OB_unalias()->kind(), CORBA::tk_long);
}

TEST(TypeCodeTest, EquivalenceStripsAliasesAndIgnoresNamesAndEmptyIds) {
  TypeCode_var a = OB::createObjrefTC("IDL:A:1.0", "A");
  TypeCode_var aOtherName = OB::createObjrefTC("IDL:A:1.0", "Other");
  TypeCode_var b = OB::createObjrefTC("IDL:B:1.0", "A");
  TypeCode_var noId = OB::createObjrefTC("", "");
  TypeCode_var aliasA = OB::createAliasTC("IDL:AA:1.0", "AA", a);
  TypeCode_var aliasAliasA = OB::createAliasTC("IDL:AAA:1.0", "AAA", aliasA);
  TypeCode_var aliasB = OB::createAliasTC("IDL:AA:1.0", "AA", b);
  TypeCode_var longTC = OB::createBasicTC(CORBA::tk_long);
  TypeCode_var aliasLong = OB::createAliasTC("IDL:L:1.0", "L", longTC);
  TypeCode_var unbounded = OB::createStringTC(0);
  TypeCode_var bounded = OB::createStringTC(5);

  const struct {
    const char* what;
    CORBA::TypeCode_ptr x, y;
    bool equivalent, equal;
  } cases[] = {
      {"same", a, a, true, true},
      {"names differ", a, aOtherName, true, false},
      {"ids differ", a, b, false, false},
      {"one id empty", noId, b, true, false},
      {"alias of it", aliasA, a, true, false},
      {"alias of an alias of it", aliasAliasA, a, true, false},
      {"aliases of different ids", aliasA, aliasB, false, false},
      {"kinds differ", longTC, unbounded, false, false},
      {"alias of a long", aliasLong, CORBA::_tc_long, true, false},
      {"a long built twice", longTC, CORBA::_tc_long, true, true},
      {"bounds differ", unbounded, bounded, false, false},
      {"objref and Object", a, CORBA::_tc_Object, false, false},
  };
  // Each relation is checked with both argument orders, so neither may depend on which TypeCode it
  // is called on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.x->equivalent(c.y), c.equivalent);
    EXPECT_EQ(c.y->equivalent(c.x), c.equivalent);
    EXPECT_EQ(c.x->equal(c.y), c.equal);
    EXPECT_EQ(c.y->equal(c.x), c.equal);
  }
}

// Accessors that the kind does not have raise BadKind instead of returning a default. _tc_Object
// is an objref TypeCode, so it has an id and a name but no content type.
TEST(TypeCodeTest, AccessorsOfAnotherKindRaiseBadKind) {
  CORBA::TypeCode_ptr longTC = CORBA::_tc_long;
  EXPECT_THROW(longTC->id(), CORBA::TypeCode::BadKind);
  EXPECT_THROW(longTC->length(), CORBA::TypeCode::BadKind);
  CORBA::TypeCode_ptr object = CORBA::_tc_Object;
  EXPECT_STREQ(object->id(), "IDL:omg.org/CORBA/Object:1.0");
  EXPECT_STREQ(object->name(), "Object");
  // Wrapped in a TypeCode_var so that a TypeCode returned by mistake would still be released.
  EXPECT_THROW(TypeCode_var(object->content_type()), CORBA::TypeCode::BadKind);
}

// Building is deferred: constructing the holder parses nothing. The padding octets of the text
// hold junk, so the reader must skip padding without checking what it contains.
TEST(TypeCodeTest, ConstantIsBuiltOnFirstConversionOnly) {
  // tk_objref "IDL:X:1.0" "X", with junk in every padding octet.
  static const char text[] =
      "01ffffff" "0e000000" "1a000000"
      "01ffffff" "0a000000" "49444c3a583a312e3000" "ffff" "02000000" "5800";
  OB::TypeCodeConst constant(text);
  EXPECT_FALSE(constant._OB_built());

  CORBA::TypeCode_ptr first = constant;
  EXPECT_TRUE(constant._OB_built());
  EXPECT_EQ(first->kind(), CORBA::tk_objref);
  EXPECT_STREQ(first->id(), "IDL:X:1.0");
  EXPECT_STREQ(first->name(), "X");
  // The count stays 1, so the conversion lends the holder's own reference without adding a count,
  // and the caller must not release it.
  EXPECT_EQ(first->_OB_getRef(), 1);

  // A second conversion returns the same object and adds no count, so the text is parsed only
  // once.
  CORBA::TypeCode_ptr second = constant;
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->_OB_getRef(), 1);
  // The holder releases it when destroyed; the leak check sees it if not.
}

TEST(TypeCodeTest, ConstantTextThatIsNotHexIsRefused) {
  // One text has a space, one has an odd count of digits (15), and one has a non-hex character.
  // Each is refused with BAD_TYPECODE, and a failed build leaves the holder unbuilt.
  for (const char* text : {"01000000 3000000", "010000000300000", "01000000030000g0"}) {
    SCOPED_TRACE(text);
    OB::TypeCodeConst constant(text);
    EXPECT_THROW(static_cast<void>(static_cast<CORBA::TypeCode_ptr>(constant)),
                 CORBA::BAD_TYPECODE);
    EXPECT_FALSE(constant._OB_built());
  }
  // The text need not be in the host's byte order: its own byte-order octet decides how the rest
  // is read.
  OB::TypeCodeConst bigEndianLong("00000000" "00000003");
  EXPECT_EQ(static_cast<CORBA::TypeCode_ptr>(bigEndianLong)->kind(), CORBA::tk_long);
}

// --- Any ----------------------------------------------------------------------

class AnyTest : public ::testing::Test {
 protected:
  // Each test gets its own ORB, which TearDown destroys before orb_ releases its reference.
  void SetUp() override { orb_ = test::makeORB({}); }
  void TearDown() override { orb_->destroy(); }

  // Returns a reference that the caller owns. The tests wrap it in an Object_var and expect a
  // count of 1, and the object is never contacted.
  CORBA::Object_ptr newObject(const char* typeId) {
    return test::uncontactedObject(orb_, typeId);
  }

  CORBA::ORB_var orb_;
};

TEST_F(AnyTest, EmptyAnyHoldsNullAndYieldsNothing) {
  CORBA::Any any;
  TypeCode_var type = any.type();
  EXPECT_EQ(type->kind(), CORBA::tk_null);
  EXPECT_EQ(any.value(), nullptr);

  CORBA::Long l = 7;
  const char* s = "kept";
  // A non-null pointer that is never used as an object. Only its value is compared, to show that a
  // failed extraction leaves the target as it was.
  CORBA::Object_ptr obj = reinterpret_cast<CORBA::Object_ptr>(&l);
  EXPECT_FALSE(any >>= l);
  EXPECT_FALSE(any >>= s);
  EXPECT_FALSE(any >>= obj);
  EXPECT_EQ(l, 7);
  EXPECT_STREQ(s, "kept");
  EXPECT_EQ(obj, reinterpret_cast<CORBA::Object_ptr>(&l));
}

TEST_F(AnyTest, LongAndStringGoInAndOutOnlyAsThemselves) {
  CORBA::Any any;
  any <<= CORBA::Long(-42);
  CORBA::Long l = 0;
  const char* s = "kept";
  EXPECT_TRUE(any >>= l);
  EXPECT_EQ(l, -42);
  EXPECT_FALSE(any >>= s);
  EXPECT_STREQ(s, "kept");

  char text[] = "hello";
  // The cast selects the const char* insertion, which copies the text; changing text afterwards
  // leaves the Any's string as "hello".
  any <<= static_cast<const char*>(text);
  text[0] = 'j';  // the Any holds a copy
  EXPECT_FALSE(any >>= l);
  EXPECT_EQ(l, -42);
  ASSERT_TRUE(any >>= s);
  EXPECT_STREQ(s, "hello");
  const char* again = nullptr;
  ASSERT_TRUE(any >>= again);
  // Extraction lends the Any's own string and returns the same pointer each time. The caller must
  // not free it, and it is valid only while the Any holds it.
  EXPECT_EQ(again, s);  // the Any's own string, no copy
}

TEST_F(AnyTest, ValueUnderAnAliasIsOwnedByItsKind) {
  TypeCode_var alias = OB::createAliasTC("IDL:Count:1.0", "Count", CORBA::_tc_long);
  CORBA::Any any;
  // With release set to true the Any owns the long. It deletes it according to the kind beneath
  // the alias, so the alias TypeCode does not stop it from releasing the value.
  any.replace(alias, new CORBA::Long(5), true);
  CORBA::Long l = 0;
  EXPECT_TRUE(any >>= l);  // alias stripped by the type test
  EXPECT_EQ(l, 5);
  // Leaving scope deletes the long; the leak check sees it if not.
}

// Counts as traced below: insertion duplicates (1 to 2), extraction lends (stays 2), a copy adds
// one (3), an assignment adds one (4), self-assignment changes nothing (4), replacing with a long
// drops one (3), and leaving the scope drops the other two (1).
TEST_F(AnyTest, ReferenceInsertionCopiesAndExtractionLends) {
  CORBA::Object_var obj = newObject("IDL:A:1.0");
  {
    CORBA::Any any;
    any <<= obj.in();
    EXPECT_EQ(obj->_OB_getRef(), 2);
    CORBA::Object_ptr out = nullptr;
    ASSERT_TRUE(any >>= out);
    EXPECT_EQ(out, obj.in());
    EXPECT_EQ(obj->_OB_getRef(), 2);

    CORBA::Any copy(any);
    EXPECT_EQ(obj->_OB_getRef(), 3);
    CORBA::Any assigned;
    assigned = copy;
    EXPECT_EQ(obj->_OB_getRef(), 4);
    CORBA::Any& same = assigned;
    assigned = same;
    EXPECT_EQ(obj->_OB_getRef(), 4);
    assigned <<= CORBA::Long(1);  // the owned reference goes
    EXPECT_EQ(obj->_OB_getRef(), 3);
  }
  EXPECT_EQ(obj->_OB_getRef(), 1);

  CORBA::Any nil;
  // A nil reference can be inserted and extracted. The extraction succeeds and overwrites out with
  // nil.
  nil <<= CORBA::Object::_nil();
  CORBA::Object_ptr out = obj.in();
  ASSERT_TRUE(nil >>= out);
  EXPECT_EQ(out, nullptr);
}

TEST_F(AnyTest, ReplaceReleasesOnlyWhatTheAnyOwns) {
  CORBA::Object_var lent = newObject("IDL:A:1.0");
  CORBA::Object_var owned = newObject("IDL:A:1.0");
  CORBA::Any any;
  // release set to false lends the reference: the count of lent stays 1, while owned goes from 1
  // to 2 through the duplicate the Any takes.
  any.replace(CORBA::_tc_Object, lent.in(), false);
  any.replace(CORBA::_tc_Object, CORBA::Object::_duplicate(owned), true);
  EXPECT_EQ(lent->_OB_getRef(), 1);
  EXPECT_EQ(owned->_OB_getRef(), 2);
  // Replacing an owned value releases it (owned drops from 2 to 1); the lent value that replaces
  // it gains no count.
  any.replace(CORBA::_tc_Object, lent.in(), false);
  EXPECT_EQ(owned->_OB_getRef(), 1);
  {
    CORBA::Any copy(any);  // a lent reference is copied as a count of its own
    EXPECT_EQ(lent->_OB_getRef(), 2);
  }
  EXPECT_EQ(lent->_OB_getRef(), 1);

  // A value replaced by itself stays owned: a lent string would otherwise
  // be left dangling.
  any <<= "text";
  // Replaces the Any's value with its own pointer and release set to false. The string must stay
  // owned and alive, as the extraction that follows checks.
  any.replace(CORBA::_tc_string, const_cast<void*>(any.value()), false);
  const char* s = nullptr;
  ASSERT_TRUE(any >>= s);
  EXPECT_STREQ(s, "text");
}

// Passes the Any a TypeCode whose only count the Any itself holds, together with a new count on
// the value it holds.
TEST_F(AnyTest, ReplaceWithTheAnysOwnTypeCodeAndValueIsSafe) {
  CORBA::Any any;
  {
    TypeCode_var tc = OB::createObjrefTC("IDL:A:1.0", "A");
    any.replace(tc, newObject("IDL:A:1.0"), true);
  }  // the Any now holds the only count of its TypeCode
  TypeCode_var type = any.type();
  // The Any holds one count and type() adds one, giving 2. After _retn and release, own is a
  // borrowed pointer to the Any's TypeCode with a count of 1 again.
  EXPECT_EQ(type->_OB_getRef(), 2);
  CORBA::TypeCode_ptr own = type._retn();
  CORBA::release(own);
  CORBA::Object_ptr held = static_cast<CORBA::Object_ptr>(const_cast<void*>(any.value()));
  // Works only if replace takes its new TypeCode before dropping its old one: held goes from 1 to
  // 2 with the duplicate and back to 1 when the old value goes, and the id read afterwards shows
  // the TypeCode survived.
  any.replace(own, CORBA::Object::_duplicate(held), true);
  EXPECT_STREQ(TypeCode_var(any.type())->id(), "IDL:A:1.0");
  EXPECT_EQ(held->_OB_getRef(), 1);  // the new count took the old one's place
  CORBA::Object_ptr out = nullptr;
  // Extraction as CORBA::Object checks the type: an objref TypeCode with the id "IDL:A:1.0" is not
  // equivalent to _tc_Object.
  EXPECT_FALSE(any >>= out);  // "IDL:A:1.0" is not CORBA::Object's id
}

TEST_F(AnyTest, TheOwnedReferenceGivenAgainLeavesTheAnyOneCount) {
  CORBA::Object_var obj = newObject("IDL:A:1.0");
  {
    CORBA::Any any;
    // The second insertion of the reference the Any already owns leaves exactly one count for the
    // Any, so obj stays at 2 and does not go to 3 or drop to 1.
    any <<= obj.in();
    any <<= obj.in();
    EXPECT_EQ(obj->_OB_getRef(), 2);
    CORBA::Any copy;
    // Assigning the same source twice leaves the copy with one count, giving 3 in total.
    copy = any;
    copy = any;
    EXPECT_EQ(obj->_OB_getRef(), 3);
    any.replace(CORBA::_tc_Object, obj.in(), false);  // lent back: the Any keeps its count
    EXPECT_EQ(obj->_OB_getRef(), 3);
  }
  EXPECT_EQ(obj->_OB_getRef(), 1);
}

TEST_F(AnyTest, ValuesItCannotReleaseAreOnlyLent) {
  CORBA::Any any;
  any <<= CORBA::Long(3);
  CORBA::Octet octet = 1;
  TypeCode_var octetTC = OB::createBasicTC(CORBA::tk_octet);
  // An octet is a kind the Any cannot release, so asking it to own one raises BAD_PARAM and leaves
  // the Any holding its long.
  EXPECT_THROW(any.replace(octetTC, &octet, true), CORBA::BAD_PARAM);
  CORBA::Long l = 0;
  EXPECT_TRUE(any >>= l);  // unchanged
  EXPECT_EQ(l, 3);

  any.replace(octetTC, &octet, false);
  // The copy of a lent octet points at the same storage, as the comparison that follows shows, so
  // it is valid only while octet lives.
  CORBA::Any copy(any);
  EXPECT_EQ(copy.value(), &octet);
  // A nil TypeCode is refused with BAD_PARAM, whatever the value.
  EXPECT_THROW(any.replace(nullptr, nullptr, false), CORBA::BAD_PARAM);
}

}  // namespace
