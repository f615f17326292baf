// The TCP layer of the user-mode stack.
#include "host/usernet/usernet_stack.h"

namespace kestel::UserNetProxy {

void UserNetStack::tcpin(PacketCursor cursor, Ipv4Address, Ipv4Address) { world_.dump(DumpPoint::tcpin, cursor.rest()); }

}  // namespace kestel::UserNetProxy
