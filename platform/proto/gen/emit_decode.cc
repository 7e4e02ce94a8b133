// The decoder of a message: a loop over its fields that dispatches on the whole tag
// (field_decode.h has the helpers and the failure rules).
#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"

namespace zelk::protogen {
namespace {

// A packed field gets two cases that feed the same member, because a sender may write the elements
// one by one or as a single block. With the standard tag layout, an int32 field numbered 4 has key
// 32 (4 * 8 + 0) for one element and 34 (4 * 8 + 2) for the block.
void EmitFieldRead(Printer& p, const MessageInfo& m, const Field& f) {
  const Vars v = FieldVars(m, f);
  if (f.packed) {
    p.Print(v, R"(case $element_key$:  // $name$, one element
  if (!::zelk::proto::Append$kind$(r, $member$)) return false;
  break;
case $key$:  // $name$, packed
  if (!::zelk::proto::ReadPacked$kind$(r, $member$)) return false;
  break;
)");
  } else if (f.repeated) {
    p.Print(v, R"(case $key$:  // $name$
  if (!::zelk::proto::Append$kind$(r, $member$)) return false;
  break;
)");
  } else {
    p.Print(v, R"(case $key$:  // $name$
  if (!::zelk::proto::Read$kind$(r, $member$)) return false;
  break;
)");
  }
}

}  // namespace

void EmitUnmarshal(Printer& p, const MessageInfo& m) {
  const Vars v{{"class", m.class_name}, {"table", MessageTableName(m.desc)}};
  p.Print(v, R"(::zelk::core::Status $class$::Unmarshal(::zelk::core::ByteView data) {
  ::zelk::proto::Reader r(data);
  return r.Finish(XXX_Decode(r));
}

bool $class$::XXX_Decode(::zelk::proto::Reader& r) {
  while (!r.Done()) {
    const uint8_t* start = r.Position();
    uint64_t key;
    if (!::zelk::proto::ReadTag(r, key)) return false;
    switch (key) {
)");
  // Three levels of two spaces put the cases at the depth of the default label, whose six spaces
  // are written out in the templates below.
  p.Indent();
  p.Indent();
  p.Indent();
  for (const Field& f : m.by_number) EmitFieldRead(p, m, f);
  p.Outdent();
  p.Outdent();
  p.Outdent();
  if (m.keeps_unknown) {
    // The generated code takes start before it reads the tag, so the copied bytes hold the tag as
    // well as the value and can be written back unchanged.
    p.Print(v, R"(      default:
        if (!::zelk::proto::DecodeOtherField(r, start, key, $table$)) return false;
        XXX_unrecognized.insert(XXX_unrecognized.end(), start, r.Position());
    }
  }
  return true;
}

)");
    return;
  }
  // DecodeOtherField still runs here and can still end the decode with false; the bytes it passes
  // over are just not kept.
  p.Print(v, R"(      default:
        if (!::zelk::proto::DecodeOtherField(r, start, key, $table$)) return false;
    }
  }
  return true;
}

)");
}

}  // namespace zelk::protogen
