/*
 * Defines the four ports, each from the table its header declaration names: kestel::DexamProtocol
 * uses KestelDexamProtocol, while the table called DexamProtocol belongs to
 * UserDexamImplementationProtocol.
 */
#include "framework/dexam_ports.h"

VP_DEFINE_BEHAVIOUR_PORT(kestel::DexamExecutionControlProtocolWright, DexamExecutionControlProtocolWright,
                         DexamExecutionControlProtocolWright, "")
VP_DEFINE_BEHAVIOUR_PORT(kestel::SimExecutionControlProtocolWright, SimExecutionControlProtocolWright,
                         SimExecutionControlProtocolWright, "")
VP_DEFINE_BEHAVIOUR_PORT(kestel::DexamProtocol, DexamProtocol, KestelDexamProtocol, "")
VP_DEFINE_BEHAVIOUR_PORT(kestel::UserDexamImplementationProtocol, UserDexamImplementationProtocol, DexamProtocol,
                         "")
