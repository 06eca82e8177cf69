// The on-disk FidoNet address records: a 4D address, an address pattern and a
// zone:net pair. All fields little-endian 16-bit, zone first.
#pragma once

#include "common/base/record_fields.h"

namespace tvx {

// zone:net/node.point; zone 0 means "no address".
struct netaddress {
  Word16 zone;
  Word16 net;
  Word16 node;
  Word16 point;
};
TVX_RECORD_SIZE(netaddress, 8);

// True when a and b are the same 4D address (zone, net, node and point).
inline bool SameAddress(const netaddress& a, const netaddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// An address pattern: >= 0 an exact value, -1 any ("*"), -2 left out (filled from a
// default address), other -n any value whose leading digits are n ("n*").
struct netaddressspec {
  Int16 zone;
  Int16 net;
  Int16 node;
  Int16 point;
};
TVX_RECORD_SIZE(netaddressspec, 8);

struct zonenet {
  Word16 zone;
  Word16 net;
};
TVX_RECORD_SIZE(zonenet, 4);

}  // namespace tvx
