/*
 * Turns one proto3 schema file into a header and a source file. Generate makes its checks,
 * collects messages and enums, orders the classes and compresses the descriptor before it opens an
 * output, so a refused schema leaves no half-written file. The header declares classes in
 * dependency order, while the source defines them in schema order. The ordered list holds pointers
 * into the messages vector, which therefore must not grow or be sorted once the order is made.
 */
#include "platform/proto/gen/generator.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/proto/gen/emitters.h"
#include "platform/proto/gen/names.h"
#include "platform/proto/gen/parameters.h"

namespace zelk::protogen {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FileDescriptor;

// Compresses the whole input in one call, in the gzip format. It gives false when zlib cannot
// start or does not reach the end of the stream.
bool Gzip(const std::string& in, std::string* out) {
  z_stream z{};
  // Window bits of 15 select the largest window, and adding 16 asks zlib for a gzip header and
  // trailer instead of its own.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // deflateBound gives an upper limit for the compressed size, which lets the single Z_FINISH call
  // below complete. The string is cut to the real length afterwards.
  out->resize(deflateBound(&z, in.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  const int rc = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  // The zlib state is freed whatever deflate returned, which is why its result is kept in rc until
  // after this call.
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

// Messages in pre-order (each followed by its nested messages), with their index paths.
bool CollectMessages(const Descriptor* d, std::vector<int> path, std::vector<MessageInfo>* out,
                     std::string* error) {
  MessageInfo m;
  m.desc = d;
  m.class_name = ClassName(d);
  m.index_path = path;
  m.keeps_unknown = d->full_name() == "google.protobuf.Any";
  for (int i = 0; i < d->field_count(); ++i) {
    Field f;
    if (!ClassifyField(d->field(i), &f, error)) return false;
    m.fields.push_back(f);
  }
  // This is a second full copy of the fields, so a change made to one list after this point would
  // not show in the other.
  m.by_number = m.fields;
  std::sort(m.by_number.begin(), m.by_number.end(),
            [](const Field& a, const Field& b) { return a.number < b.number; });
  // Adding the message before its nested ones gives the pre-order. m is moved from here, so the
  // loop below uses only d and path.
  out->push_back(std::move(m));
  for (int i = 0; i < d->nested_type_count(); ++i) {
    // Map entry types are synthesized by protobuf and get no class. Skipping one does not renumber
    // the rest, since i still counts all nested types.
    if (d->nested_type(i)->options().map_entry()) continue;
    // Each nested message gets its own copy of the path: the third one inside the file's first
    // message has the path {0, 2}.
    std::vector<int> sub = path;
    sub.push_back(i);
    if (!CollectMessages(d->nested_type(i), sub, out, error)) return false;
  }
  return true;
}

// The enums of a message come before those of its nested messages, at each depth.
void CollectEnums(const Descriptor* d, std::vector<const EnumDescriptor*>* out) {
  for (int i = 0; i < d->enum_type_count(); ++i) out->push_back(d->enum_type(i));
  for (int i = 0; i < d->nested_type_count(); ++i) CollectEnums(d->nested_type(i), out);
}

// Class declarations ordered so that every message of the same file that a message holds is
// declared before it: required for messages held by value (embedded non-nullable or in a
// sequence), and kept where possible for nullable ones, whose cycles are allowed.
bool DeclarationOrder(const std::vector<MessageInfo>& messages,
                      std::vector<const MessageInfo*>* out, std::string* error) {
  // This is a depth-first search: done holds the messages already placed in the order, visiting
  // those whose fields are still being followed.
  std::set<const Descriptor*> done;
  std::set<const Descriptor*> visiting;
  // `soft`: reached through a nullable field, where a cycle only loses the preferred order.
  std::function<bool(const MessageInfo&, bool)> visit = [&](const MessageInfo& m, bool soft) {
    if (done.count(m.desc) != 0) return true;
    if (visiting.count(m.desc) != 0) {
      if (soft) return true;
      *error = m.desc->full_name() + " holds itself by value; mark the field nullable";
      return false;
    }
    visiting.insert(m.desc);
    for (const Field& f : m.fields) {
      if (f.kind != Kind::kMessage) continue;
      const Descriptor* dep = f.desc->message_type();
      if (f.nullable && (visiting.count(dep) != 0 || done.count(dep) != 0)) continue;
      // A type from another file matches nothing in this list, so it has no influence on the
      // order.
      for (const MessageInfo& other : messages) {
        if (other.desc == dep && !visit(other, soft || f.nullable)) return false;
      }
    }
    visiting.erase(m.desc);
    done.insert(m.desc);
    // A message is added only after its fields were followed. If A holds B by value, visiting A
    // first places B and then A, whatever their order in the schema.
    out->push_back(&m);
    return true;
  };
  for (const MessageInfo& m : messages) {
    if (!visit(m, false)) return false;
  }
  return true;
}

}  // namespace

bool Generator::Generate(const FileDescriptor* file, const std::string& parameter,
                         google::protobuf::compiler::GeneratorContext* context,
                         std::string* error) const {
  if (!CheckParameters(parameter, error)) return false;
  if (file->syntax() != FileDescriptor::SYNTAX_PROTO3) {
    *error = file->name() + ": only proto3 schemas are supported";
    return false;
  }
  if (!CheckServices(file, error)) return false;
  std::vector<MessageInfo> messages;
  for (int i = 0; i < file->message_type_count(); ++i) {
    if (!CollectMessages(file->message_type(i), {i}, &messages, error)) return false;
  }
  std::vector<const EnumDescriptor*> enums;
  for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i));
  // File-level enums were added first, so this keeps the order that EmitRegistration expects.
  for (int i = 0; i < file->message_type_count(); ++i) CollectEnums(file->message_type(i), &enums);
  std::vector<const MessageInfo*> order;
  if (!DeclarationOrder(messages, &order, error)) return false;
  // Marks a message when the type of one of its fields is declared later in the order. The inner
  // search starts at i + 1, so a message that holds itself is not marked on that account.
  for (size_t i = 0; i < order.size(); ++i) {
    for (const Field& f : order[i]->fields) {
      if (f.kind != Kind::kMessage) continue;
      for (size_t j = i + 1; j < order.size(); ++j) {
        if (order[j]->desc != f.desc->message_type()) continue;
        // order holds const pointers, so the distance from the start of the vector gives the index
        // of the element to change: a pointer to the third message gives 2.
        messages[static_cast<size_t>(order[i] - messages.data())].holds_later_type = true;
      }
    }
  }

  google::protobuf::FileDescriptorProto proto;
  // CopyTo leaves out source locations and comments, so these do not get into the embedded
  // descriptor.
  file->CopyTo(&proto);
  std::string serialized;
  std::string compressed;
  if (!proto.SerializeToString(&serialized) || !Gzip(serialized, &compressed)) {
    *error = file->name() + ": cannot serialize the file descriptor";
    return false;
  }

  const std::string base = OutputBase(file);
  {
    // The block ends the printer and then its stream before the next file is opened. The printer
    // must be declared after the stream, because its destructor still hands unused buffer space
    // back to it.
    std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> out(context->Open(base + ".zpb.h"));
    Printer p(out.get(), '$');
    EmitHeaderPrologue(p, file);
    for (const EnumDescriptor* e : enums) EmitEnumDeclaration(p, e);
    // All classes are announced before the first is defined, because in a cycle of nullable fields
    // some class has to name one that comes later.
    for (const MessageInfo& m : messages) EmitForwardDeclaration(p, m);
    if (!messages.empty()) p.Print("\n");
    for (const MessageInfo* m : order) EmitClassDeclaration(p, *m);
    EmitFileFunctionsDeclaration(p, file);
    for (int i = 0; i < file->service_count(); ++i) EmitServiceDeclarations(p, file->service(i));
    p.Print("\n");
    EmitNamespaceEnd(p, file);
  }
  {
    std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> out(
        context->Open(base + ".zpb.cc"));
    Printer p(out.get(), '$');
    EmitSourcePrologue(p, file);
    EmitDescriptorBlob(p, file, compressed);
    for (const EnumDescriptor* e : enums) EmitEnumDefinitions(p, e);
    for (const MessageInfo& m : messages) {
      EmitMessageTable(p, m);
      EmitLifecycleMethods(p, m);
      EmitSize(p, m);
      EmitWriteBackward(p, m);
      EmitUnmarshal(p, m);
    }
    EmitRegistration(p, file, enums, messages);
    for (int i = 0; i < file->service_count(); ++i) EmitServiceDefinitions(p, file->service(i));
    EmitNamespaceEnd(p, file);
  }
  return true;
}

}  // namespace zelk::protogen
