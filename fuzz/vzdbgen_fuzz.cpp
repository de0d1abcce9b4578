// vzdbgen on arbitrary definition files: the definition reader, and for
// every definition it accepts, both source generators (header and
// implementation, written into memory). The reader may refuse a definition
// (its message, exit code 8); here the refusal leaves the reader through an
// exception instead of ending the process, so that every object of the
// reader is destroyed on the way out and a leak shows.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_util.h"
#include "vzdbgen/definition.h"
#include "vzdbgen/generator.h"
#include "vzdbgen/source_text.h"

namespace {

const char kName[] = "fz.def";

struct Refused {
  int code;  // the exit code the program would end with
};

void leave_reader(int code) { throw Refused{code}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vzfuzz::InScratch in_scratch;
  set_definition_end(leave_reader);
  vzfuzz::ReadOnlyFile file(kName, data, size);
  std::unique_ptr<CLASS_DEF> def(new CLASS_DEF);
  try {
    read_definition(kName, *def);
  } catch (const Refused& r) {
    vzfuzz::check(r.code == 8, "a definition refused with another exit code than 8");
    return 0;
  }
  using vzfuzz::check;
  check(def->n_fields >= 0 && def->n_fields <= MAX_FIELDS, "field count out of range");
  int indexed = 0;
  for (int i = 1; i <= def->n_fields; ++i) {
    const FIELD_DEF& f = def->fields[i];
    check(field_type(f.type) != nullptr, "an accepted field has an unknown type");
    if (f.index_kind != NO_INDEX) check(f.index_nr == ++indexed, "index numbers out of order");
  }
  check(indexed == def->n_indexed, "indexed count differs");
  SOURCE_TEXT header;
  write_header_text(*def, header);
  SOURCE_TEXT impl;
  write_implementation_text(*def, "fz.h", impl);
  check(!header.text().empty() && !impl.text().empty(), "a generated file is empty");
  return 0;
}
