#include "OB/Transport.h"

namespace OB {

ClientManager::~ClientManager() { destroy(); }

void ClientManager::destroy() {}

}  // namespace OB
