// QuorvelCorba in an Any and on a CDR stream: the TypeCode constant built
// on first use, the consuming and copying insertions with the counts they
// take, extraction (type test, the Any's own pointer, a generic reference
// traded for a QuorvelCorba), and writing and reading references with the
// release of what the target held, also when the stream fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "OB/IOR.h"
#include "OB/Minor.h"
#include "QuorvelCorba.h"
#include "TestORB.h"
#include "TestCDR.h"

namespace {

using Bytes = std::vector<uint8_t>;
using CORBA::TypeCode_var;

const char kQuorvelId[] = "IDL:QuorvelCorba:1.0";

CORBA::TypeCode_ptr quorvelTC() { return _tc_QuorvelCorba; }

TEST(QuorvelCorbaTypeCodeTest, ConstantIsBuiltOnFirstConversionOnly) {
  // Earlier tests in this process may have built it: look in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool builtAtStart = _tc_QuorvelCorba._OB_built();
        static_cast<void>(quorvelTC());
        std::exit(!builtAtStart && _tc_QuorvelCorba._OB_built() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  CORBA::TypeCode_ptr tc = _tc_QuorvelCorba;
  EXPECT_EQ(tc->kind(), CORBA::tk_objref);
  EXPECT_STREQ(tc->id(), kQuorvelId);
  EXPECT_STREQ(tc->name(), "QuorvelCorba");
  EXPECT_EQ(quorvelTC(), tc);
  EXPECT_EQ(tc->_OB_getRef(), 1);  // the constant's own count only
}

class QuorvelCorbaAnyTest : public ::testing::Test {
 protected:
  void SetUp() override { orb_ = test::makeORB({}); }
  void TearDown() override { orb_->destroy(); }

  CORBA::Object_ptr newObject(const char* typeId, CORBA::UShort port = 9) {
    return test::uncontactedObject(orb_, typeId, port);
  }

  // Narrows without a request: the IOR carries the interface's id.
  QuorvelCorba_ptr newQuorvel(CORBA::UShort port = 9) {
    CORBA::Object_var obj = newObject(kQuorvelId, port);
    return QuorvelCorba::_narrow(obj);
  }

  // References made on the ORB and not yet destroyed hold a count of it.
  CORBA::Long orbCount() const { return orb_->_OB_instance()->_OB_getRef(); }

  CORBA::ORB_var orb_;
};

// A non-nil pointer that no test dereferences, to see that a variable stays
// as it was.
QuorvelCorba_ptr sentinel() {
  static int marker;
  return reinterpret_cast<QuorvelCorba_ptr>(&marker);
}

// --- Insertion and extraction ---------------------------------------------------

TEST_F(QuorvelCorbaAnyTest, NilInsertedEitherWayExtractsAsNil) {
  const std::function<void(CORBA::Any&)> inserts[] = {
      [](CORBA::Any& any) {
        QuorvelCorba_ptr nil = QuorvelCorba::_nil();
        any <<= &nil;
      },
      [](CORBA::Any& any) { any <<= QuorvelCorba::_nil(); },
  };
  for (const auto& insert : inserts) {
    CORBA::Any any;
    insert(any);
    TypeCode_var type = any.type();
    EXPECT_EQ(type.in(), quorvelTC());
    EXPECT_EQ(any.value(), nullptr);
    QuorvelCorba_ptr out = sentinel();
    EXPECT_TRUE(any >>= out);
    EXPECT_TRUE(CORBA::is_nil(out));
  }
}

TEST_F(QuorvelCorbaAnyTest, CopyingInsertionLeavesTheCallersReference) {
  QuorvelCorba_var q = newQuorvel();
  {
    CORBA::Any any;
    any <<= q.in();
    EXPECT_EQ(q->_OB_getRef(), 2);
    EXPECT_EQ(any.value(), static_cast<CORBA::Object_ptr>(q.in()));
  }
  EXPECT_EQ(q->_OB_getRef(), 1);
  EXPECT_TRUE(q->_is_a(kQuorvelId));  // still whole; answered without a request
}

TEST_F(QuorvelCorbaAnyTest, ConsumingInsertionHandsTheCountToTheAny) {
  CORBA::Long before = orbCount();
  QuorvelCorba_ptr q = newQuorvel();
  QuorvelCorba_ptr original = q;
  EXPECT_EQ(orbCount(), before + 1);
  {
    CORBA::Any any;
    any <<= &q;
    EXPECT_EQ(q, original);
    EXPECT_EQ(q->_OB_getRef(), 1);
    QuorvelCorba_ptr out = nullptr;
    ASSERT_TRUE(any >>= out);
    EXPECT_EQ(out, q);
  }
  // The Any held the only count: the object is gone, and its share of the ORB.
  EXPECT_EQ(orbCount(), before);
}

TEST_F(QuorvelCorbaAnyTest, TheHeldReferenceInsertedAgainLeavesTheAnyOneCount) {
  QuorvelCorba_var q = newQuorvel();
  {
    CORBA::Any any;
    any <<= q.in();
    any <<= q.in();
    EXPECT_EQ(q->_OB_getRef(), 2);
    QuorvelCorba_ptr fresh = QuorvelCorba::_duplicate(q);
    any <<= &fresh;
    EXPECT_EQ(q->_OB_getRef(), 2);
    CORBA::Any copy;
    copy = any;
    copy = any;
    EXPECT_EQ(q->_OB_getRef(), 3);
  }
  EXPECT_EQ(q->_OB_getRef(), 1);
}

TEST_F(QuorvelCorbaAnyTest, ExtractionOfAnotherTypeLeavesTheVariable) {
  CORBA::Object_var generic = newObject(kQuorvelId);
  TypeCode_var otherId = OB::createObjrefTC("IDL:Other:1.0", "QuorvelCorba");
  const struct {
    const char* what;
    std::function<void(CORBA::Any&)> fill;
  } cases[] = {
      {"empty", [](CORBA::Any&) {}},
      {"long", [](CORBA::Any& any) { any <<= CORBA::Long(1); }},
      {"string", [](CORBA::Any& any) { any <<= "IDL:QuorvelCorba:1.0"; }},
      {"reference under another id",
       [&](CORBA::Any& any) { any.replace(otherId, CORBA::Object::_duplicate(generic), true); }},
      {"reference as CORBA::Object", [&](CORBA::Any& any) { any <<= generic.in(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CORBA::Any any;
    c.fill(any);
    const void* value = any.value();
    QuorvelCorba_ptr out = sentinel();
    EXPECT_FALSE(any >>= out);
    EXPECT_EQ(out, sentinel());
    EXPECT_EQ(any.value(), value);
  }
  EXPECT_EQ(generic->_OB_getRef(), 1);
}

TEST_F(QuorvelCorbaAnyTest, ExtractionLendsTheAnysOwnReference) {
  QuorvelCorba_var q = newQuorvel();
  CORBA::Any any;
  any <<= q.in();
  QuorvelCorba_ptr first = nullptr;
  QuorvelCorba_ptr second = nullptr;
  ASSERT_TRUE(any >>= first);
  ASSERT_TRUE(any >>= second);
  EXPECT_EQ(first, q.in());
  EXPECT_EQ(second, q.in());
  EXPECT_EQ(q->_OB_getRef(), 2);  // the caller's and the Any's
}

TEST_F(QuorvelCorbaAnyTest, GenericReferenceUnderAnEquivalentTypeCodeIsTraded) {
  // As read from a CDR stream, with a name of its own.
  test::TestCDRWriter params(OB::HostLittleEndian);
  params.writeBoolean(OB::HostLittleEndian);
  params.writeString(kQuorvelId);
  params.writeString("Elsewhere");
  test::TestCDRWriter w(OB::HostLittleEndian);
  w.writeULong(CORBA::tk_objref);
  w.writeOctetSeq(params.bytes());
  OB::InputStreamImpl in(w.bytes().data(), w.bytes().size(), OB::HostLittleEndian);
  TypeCode_var fromStream = OB::readTypeCode(in);
  TypeCode_var alias = OB::createAliasTC("IDL:QuorvelAlias:1.0", "QuorvelAlias", quorvelTC());
  TypeCode_var emptyId = OB::createObjrefTC("", "");

  const struct {
    const char* what;
    CORBA::TypeCode_ptr tc;
  } cases[] = {{"read from a stream", fromStream}, {"alias", alias}, {"empty id", emptyId}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CORBA::Object_var generic = newObject(kQuorvelId);
    CORBA::Any any;
    any.replace(c.tc, CORBA::Object::_duplicate(generic), true);
    ASSERT_EQ(generic->_OB_getRef(), 2);

    QuorvelCorba_ptr made = nullptr;
    ASSERT_TRUE(any >>= made);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(static_cast<CORBA::Object_ptr>(made), generic.in());
    EXPECT_EQ(made->_OB_fallbackTarget(), generic->_OB_fallbackTarget());  // shared, not copied
    EXPECT_EQ(made->_OB_getRef(), 1);        // the Any's
    EXPECT_EQ(generic->_OB_getRef(), 1);     // the Any let go of it
    TypeCode_var type = any.type();
    EXPECT_EQ(type.in(), quorvelTC());
    EXPECT_EQ(any.value(), static_cast<CORBA::Object_ptr>(made));

    QuorvelCorba_ptr again = nullptr;
    ASSERT_TRUE(any >>= again);
    EXPECT_EQ(again, made);
    EXPECT_EQ(made->_OB_getRef(), 1);
  }
}

TEST_F(QuorvelCorbaAnyTest, QuorvelCorbaUnderAnAliasIsReturnedAsItIs) {
  QuorvelCorba_var q = newQuorvel();
  TypeCode_var alias = OB::createAliasTC("IDL:QuorvelAlias:1.0", "QuorvelAlias", quorvelTC());
  CORBA::Any any;
  any.replace(alias, static_cast<CORBA::Object_ptr>(QuorvelCorba::_duplicate(q)), true);
  QuorvelCorba_ptr out = nullptr;
  ASSERT_TRUE(any >>= out);
  EXPECT_EQ(out, q.in());
  EXPECT_EQ(q->_OB_getRef(), 2);
  TypeCode_var type = any.type();
  EXPECT_EQ(type.in(), alias.in());  // nothing traded
}

// --- Writing and reading ----------------------------------------------------------

class QuorvelCorbaStreamTest : public QuorvelCorbaAnyTest {
 protected:
  Bytes written(QuorvelCorba_ptr ref) {
    OB::OutputStreamImpl out;
    marshalQuorvelCorba(ref, &out);
    return Bytes(out.data(), out.data() + out.size());
  }

  // Reads into target from bytes, with the ORB set on the stream.
  void read(QuorvelCorba_ptr& target, const Bytes& bytes, bool withORB = true) {
    OB::InputStreamImpl in(bytes.data(), bytes.size(), OB::HostLittleEndian);
    if (withORB) in.setORBInstance(orb_->_OB_instance());
    unmarshalQuorvelCorba(target, &in);
  }
};

TEST_F(QuorvelCorbaStreamTest, NilIsWrittenAsTheEmptyIORAndReadBackAsNil) {
  test::TestCDRWriter nilIOR(OB::HostLittleEndian);
  nilIOR.writeString("");
  nilIOR.writeULong(0);
  EXPECT_EQ(written(QuorvelCorba::_nil()), nilIOR.bytes());

  QuorvelCorba_var held = newQuorvel();
  QuorvelCorba_ptr target = QuorvelCorba::_duplicate(held);
  read(target, nilIOR.bytes());
  EXPECT_TRUE(CORBA::is_nil(target));
  EXPECT_EQ(held->_OB_getRef(), 1);  // the target's count was released
}

TEST_F(QuorvelCorbaStreamTest, ReadingAlwaysMakesANewReference) {
  QuorvelCorba_var held = newQuorvel(2809);
  Bytes bytes = written(held);
  EXPECT_EQ(held->_OB_getRef(), 1);

  // The target holds a reference to the very object that was written.
  QuorvelCorba_ptr target = QuorvelCorba::_duplicate(held);
  read(target, bytes);
  ASSERT_FALSE(CORBA::is_nil(target));
  QuorvelCorba_var made = target;
  EXPECT_NE(made.in(), held.in());
  EXPECT_EQ(made->_OB_getRef(), 1);
  EXPECT_EQ(held->_OB_getRef(), 1);  // the previous reference was released
  EXPECT_EQ(written(made), bytes);

  // An IOR of another type is read without a check.
  CORBA::Object_var other = newObject("IDL:Other:1.0");
  OB::OutputStreamImpl out;
  out.write_Object(other);
  QuorvelCorba_ptr fromOther = nullptr;
  read(fromOther, Bytes(out.data(), out.data() + out.size()));
  QuorvelCorba_var madeFromOther = fromOther;
  ASSERT_FALSE(CORBA::is_nil(madeFromOther));
  EXPECT_EQ(madeFromOther->_OB_fallbackTarget()->typeId, "IDL:Other:1.0");
}

TEST_F(QuorvelCorbaStreamTest, FailedReadLeavesTheTargetWithItsReference) {
  QuorvelCorba_var held = newQuorvel();
  Bytes whole = written(held);
  const struct {
    const char* what;
    Bytes bytes;
    bool withORB;
    CORBA::ULong minor;
  } cases[] = {
      {"cut short", Bytes(whole.begin(), whole.end() - 1), true, OB::MinorReadSequenceOverflow},
      {"no ORB on the stream", whole, false, OB::MinorReadObjectWithoutORB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QuorvelCorba_ptr target = QuorvelCorba::_duplicate(held);
    CORBA::Long orbBefore = orbCount();
    try {
      read(target, c.bytes, c.withORB);
      ADD_FAILURE() << "no MARSHAL";
    } catch (const CORBA::MARSHAL& ex) {
      EXPECT_EQ(ex.minor(), c.minor);
    }
    EXPECT_EQ(target, held.in());
    EXPECT_EQ(held->_OB_getRef(), 2);
    EXPECT_EQ(orbCount(), orbBefore);  // nothing made is left behind
    CORBA::release(target);            // its owner releases it, once
  }
}

}  // namespace
