// IIOP transport: GIOP client connections over TCP, and the client manager
// that shares one connection among all references to the same address.
#ifndef OB_TRANSPORT_H
#define OB_TRANSPORT_H

namespace OB {

class ORBInstance;

class ClientManager {
 public:
  explicit ClientManager(ORBInstance& orb) : orb_(orb) {}
  ~ClientManager();
  // Shuts every connection down.
  void destroy();

 private:
  ORBInstance& orb_;
};

}  // namespace OB

#endif
