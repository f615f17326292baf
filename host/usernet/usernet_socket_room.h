// The host sockets of every transport count against one cap of the host world. Holders
// that can give theirs up early (idle UDP ports) wait in line here, least recently active
// first; a transport that needs a socket asks for room and the first in line goes.
#pragma once

#include "host/usernet/usernet_world.h"

#include <list>

namespace kestel::UserNetProxy {

class UserNetSocketRoom {
public:
    class Holder {
    public:
        // Gives the socket back; the holder leaves the line on its way out.
        virtual void yieldSocket() = 0;

    protected:
        ~Holder() = default;
    };
    using Place = std::list<Holder*>::iterator;

    explicit UserNetSocketRoom(real_world_interface& world) : world_(world) {}
    UserNetSocketRoom(const UserNetSocketRoom&) = delete;
    UserNetSocketRoom& operator=(const UserNetSocketRoom&) = delete;

    Place join(Holder& holder) { return line_.insert(line_.end(), &holder); }
    void leave(Place place) { line_.erase(place); }
    // The holder was active: it goes to the end of the line.
    void touch(Place place) { line_.splice(line_.end(), line_, place); }

    // Frees a host socket when the world holds all it may. False when there is still no room.
    bool makeRoom() {
        if (!world_.socketRoom() && !line_.empty()) line_.front()->yieldSocket();
        return world_.socketRoom();
    }

private:
    real_world_interface& world_;
    std::list<Holder*> line_;
};

}  // namespace kestel::UserNetProxy
