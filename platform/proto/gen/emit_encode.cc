// The encoder of a message, which writes back to front (wire.h, field_encode.h).
#include "platform/proto/gen/emitters.h"

namespace zelk::protogen {
namespace {

void EmitFieldWrite(Printer& p, const MessageInfo& m, const Field& f) {
  const Vars v = FieldVars(m, f);
  if (f.packed) {
    p.Print(v, R"(if (!$member$.empty()) {
  p = ::zelk::proto::WritePacked$kind$Backward($member$, p);
  p = ::zelk::proto::WriteRawBackward($tag$, $tag_size$, p);
}
)");
  } else if (f.repeated && f.kind == Kind::kBigInt) {
    // The element type is only declared here: the loop runs out of line.
    p.Print(v, R"(p = ::zelk::proto::WriteRepeatedBigIntBackward($member$, $tag$, $tag_size$, p);
)");
  } else if (f.repeated) {
    p.Print(v, R"(for (auto it = $member$.rbegin(); it != $member$.rend(); ++it) {
  p = ::zelk::proto::Write$kind$Backward(*it, p);
  p = ::zelk::proto::WriteRawBackward($tag$, $tag_size$, p);
}
)");
  } else if (f.nullable) {
    p.Print(v, R"(if ($member$) {
  p = ::zelk::proto::WriteMessageBackward(*$member$, p);
  p = ::zelk::proto::WriteRawBackward($tag$, $tag_size$, p);
}
)");
  } else if (f.kind == Kind::kMessage || f.kind == Kind::kBigInt) {
    // Written always.
    p.Print(v, R"(p = ::zelk::proto::Write$kind$Backward($member$, p);
p = ::zelk::proto::WriteRawBackward($tag$, $tag_size$, p);
)");
  } else {
    p.Print(v, R"(if (::zelk::proto::IsSet($member$)) {
  p = ::zelk::proto::Write$kind$Backward($member$, p);
  p = ::zelk::proto::WriteRawBackward($tag$, $tag_size$, p);
}
)");
  }
}

}  // namespace

void EmitWriteBackward(Printer& p, const MessageInfo& m) {
  const Vars v{{"class", m.class_name}};
  p.Print(v, R"(uint8_t* $class$::XXX_WriteBackward(uint8_t* p) const {
)");
  p.Indent();
  if (m.keeps_unknown) {
    // Undeclared fields go last, as they were read.
    p.Print(R"(if (!XXX_unrecognized.empty()) {
  p = ::zelk::proto::WriteRawBackward(XXX_unrecognized.data(), XXX_unrecognized.size(), p);
}
)");
  }
  // Highest field number first, so the finished bytes hold the fields in ascending order.
  for (auto it = m.by_number.rbegin(); it != m.by_number.rend(); ++it) EmitFieldWrite(p, m, *it);
  p.Outdent();
  p.Print(v, R"(  return p;
}

)");
}

}  // namespace zelk::protogen
