// The size function of a message: the bytes of its encoding (field_encode.h has the helpers).
#include "platform/proto/gen/emitters.h"

namespace zelk::protogen {
namespace {

void EmitFieldSize(Printer& p, const MessageInfo& m, const Field& f) {
  const Vars v = FieldVars(m, f);
  if (f.packed) {
    p.Print(v,
            R"(if (!$member$.empty()) n += $tag_size$ + ::zelk::proto::Packed$kind$Size($member$);
)");
  } else if (f.repeated && f.kind == Kind::kBigInt) {
    // The element type is only declared here: the loop runs out of line.
    p.Print(v, R"(n += ::zelk::proto::RepeatedBigIntSize($member$, $tag_size$);
)");
  } else if (f.repeated) {
    p.Print(v, R"(for (const auto& e : $member$) n += $tag_size$ + ::zelk::proto::$kind$Size(e);
)");
  } else if (f.nullable) {
    p.Print(v, R"(if ($member$) n += $tag_size$ + ::zelk::proto::MessageSize(*$member$);
)");
  } else if (f.kind == Kind::kMessage || f.kind == Kind::kBigInt) {
    // Written always.
    p.Print(v, R"(n += $tag_size$ + ::zelk::proto::$kind$Size($member$);
)");
  } else {
    p.Print(
        v,
        R"(if (::zelk::proto::IsSet($member$)) n += $tag_size$ + ::zelk::proto::$kind$Size($member$);
)");
  }
}

}  // namespace

void EmitSize(Printer& p, const MessageInfo& m) {
  p.Print({{"class", m.class_name}}, R"(size_t $class$::Size() const {
  size_t n = 0;
)");
  p.Indent();
  for (const Field& f : m.by_number) EmitFieldSize(p, m, f);
  if (m.keeps_unknown) p.Print("n += XXX_unrecognized.size();\n");
  p.Outdent();
  p.Print(R"(  return n;
}

)");
}

}  // namespace zelk::protogen
