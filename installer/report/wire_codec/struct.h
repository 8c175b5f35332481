// WireCodec::Struct: a record of the wire protocol. It has a class name (never written to the
// wire), writes its fields in increasing tag order and reads them back; both return a codec
// status. Records own their texts, maps and byte blocks; not synchronised.
#pragma once

namespace WireCodec {

class OutputStream;
class InputStream;

class Struct {
 public:
  virtual ~Struct() = default;
  virtual const char* ClassName() const = 0;
  virtual int WriteTo(OutputStream& out) const = 0;
  virtual int ReadFrom(InputStream& in) = 0;
};

}  // namespace WireCodec
