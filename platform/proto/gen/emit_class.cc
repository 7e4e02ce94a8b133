// Message classes: the header's declarations and the lifecycle methods of the source.
#include <string>

#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"

namespace zelk::protogen {
namespace {

// Joins the index path with commas so that it can stand inside the braces of the generated
// Descriptor(): a path of 2 then 0 becomes "2, 0", and a path of one number has no comma.
Vars MessageVars(const MessageInfo& m) {
  std::string path;
  for (int i : m.index_path) path += (path.empty() ? "" : ", ") + std::to_string(i);
  return {{"class", m.class_name},
          {"full_name", m.desc->full_name()},
          {"index_path", path},
          {"blob", DescriptorBlobName(m.desc->file())}};
}

// True for numbers, bools and enums that are not repeated. It settles two things that must agree:
// the member needs an explicit zero, and its getter returns a copy instead of a reference.
bool HeldAsScalar(const Field& f) {
  return !f.repeated && f.kind != Kind::kMessage && f.kind != Kind::kBigInt &&
         f.kind != Kind::kString && f.kind != Kind::kBytes;
}

// Scalars get an explicit empty initializer because a message declared as a plain local would
// otherwise hold indeterminate values; the other members are zeroed or emptied by their own
// constructors.
void EmitMember(Printer& p, const MessageInfo& m, const Field& f) {
  if (HeldAsScalar(f)) {
    p.Print(FieldVars(m, f), R"($cpp_type$ $member$ = {};
)");
  } else {
    p.Print(FieldVars(m, f), R"($cpp_type$ $member$;
)");
  }
}

// The nullable case is tested before the reference case, which would otherwise expose the Nullable
// wrapper itself. References and pointers returned by these getters point into the message and
// live no longer than it.
void EmitGetter(Printer& p, const MessageInfo& m, const Field& f) {
  if (f.kind == Kind::kBigInt) return;  // big integers have no getter
  const Vars v = FieldVars(m, f);
  if (f.nullable) {
    p.Print(v, R"(// nullptr when absent.
const $elem$* $getter$() const { return $member$.get(); }
)");
  } else if (HeldAsScalar(f)) {
    p.Print(v, R"($cpp_type$ $getter$() const { return $member$; }
)");
  } else {
    p.Print(v, R"(const $cpp_type$& $getter$() const { return $member$; }
)");
  }
}

// For a class that holds a nullable message declared after it (a cycle): its destructor, which
// destroys that incomplete type, is defined in the source instead of the class.
void EmitOutOfLineDestructorDeclaration(Printer& p, const MessageInfo& m) {
  // Declaring the destructor suppresses the implicit moves, and declaring the copy constructor
  // suppresses the implicit default constructor, so all five are defaulted by hand to keep the
  // class movable and default constructible.
  p.Print(MessageVars(m), R"($class$() = default;
$class$(const $class$&) = default;
$class$($class$&&) = default;
$class$& operator=(const $class$&) = default;
$class$& operator=($class$&&) = default;
~$class$() override;

)");
}

// Emits one early return per field, so the first difference ends the comparison. A float or double
// holding NaN differs from itself, which makes its message unequal even to a copy.
void EmitFieldComparison(Printer& p, const MessageInfo& m, const Field& f) {
  p.Print(FieldVars(m, f), R"(  if (a.$member$ != b.$member$) return false;
)");
}

// Field by field, so that comparing two messages of one type never goes through the base's
// comparison of encodings.
void EmitEquality(Printer& p, const MessageInfo& m) {
  const Vars v = MessageVars(m);
  if (m.fields.empty()) {
    p.Print(v, R"(
friend bool operator==(const $class$&, const $class$&) { return true; }
)");
    return;
  }
  p.Print(v, R"(
friend bool operator==(const $class$& a, const $class$& b) {
)");
  for (const Field& f : m.fields) EmitFieldComparison(p, m, f);
  // Compared as raw bytes, so the same undeclared fields read in another order count as different.
  if (m.keeps_unknown) p.Print("  if (a.XXX_unrecognized != b.XXX_unrecognized) return false;\n");
  p.Print(R"(  return true;
}
)");
}

}  // namespace

void EmitForwardDeclaration(Printer& p, const MessageInfo& m) {
  p.Print(MessageVars(m), R"(class $class$;
)");
}

void EmitClassDeclaration(Printer& p, const MessageInfo& m) {
  const Vars v = MessageVars(m);
  p.Print(v, R"(class $class$ final : public ::zelk::proto::Message {
 public:
)");
  p.Indent();
  if (m.holds_later_type) EmitOutOfLineDestructorDeclaration(p, m);
  // Members follow declaration order, not the field number order that the encoder uses.
  for (const Field& f : m.fields) EmitMember(p, m, f);
  if (m.keeps_unknown) {
    p.Print(R"(// The encoded fields this message does not declare, in the order read; written back
// after the declared ones.
::zelk::core::Bytes XXX_unrecognized;
)");
  }
  p.Print(v, R"(
static constexpr std::string_view kFullName = "$full_name$";

std::string_view FullName() const override { return kFullName; }
void Reset() override;
::zelk::proto::DescriptorRef Descriptor() const override;
size_t Size() const override;
uint8_t* XXX_WriteBackward(uint8_t* p) const override;
[[nodiscard]] ::zelk::core::Status Unmarshal(::zelk::core::ByteView data) override;
const ::zelk::proto::MessageTable& XXX_Table() const override;
std::unique_ptr<::zelk::proto::Message> New() const override;
// Decodes fields from `r` into the current contents until its input ends; false when `r`
// refused the input and holds the error.
bool XXX_Decode(::zelk::proto::Reader& r);

)");
  for (const Field& f : m.fields) EmitGetter(p, m, f);
  EmitEquality(p, m);
  p.Outdent();
  p.Print(R"(};

)");
}

// Reset assigns a fresh object, which also clears members that are not schema fields. Descriptor
// takes sizeof of the blob, so the blob must be visible there as an array with a known bound, not
// as a pointer.
void EmitLifecycleMethods(Printer& p, const MessageInfo& m) {
  p.Print(MessageVars(m), R"(void $class$::Reset() { *this = $class$(); }

std::unique_ptr<::zelk::proto::Message> $class$::New() const {
  return std::unique_ptr<::zelk::proto::Message>(new $class$());
}

::zelk::proto::DescriptorRef $class$::Descriptor() const {
  return {::zelk::core::ByteView($blob$, sizeof $blob$), {$index_path$}};
}

)");
  // Must test the same flag as the class declaration: a destructor declared but not defined fails
  // to link, and one defined but not declared does not compile.
  if (m.holds_later_type) {
    p.Print(MessageVars(m), R"($class$::~$class$() = default;

)");
  }
}

}  // namespace zelk::protogen
