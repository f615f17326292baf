// The broker factory of this executable: the platform is linked in, so the
// factory never loads a model file and hands out the linked platform's broker.
#pragma once

namespace veyapi {
class DexamBroker;
}

class DexamBrokerFactory {
public:
    virtual ~DexamBrokerFactory() = default;
    virtual bool isModelBuiltIn() = 0;
    // Null when no broker could be made.
    virtual veyapi::DexamBroker* createBroker(const char* modelFileName) = 0;
    virtual void unused() = 0;
};

class DexamBrokerFactoryVelk : public DexamBrokerFactory {
public:
    bool isModelBuiltIn() override { return true; }
    veyapi::DexamBroker* createBroker(const char* modelFileName) override;
    void unused() override {}
};

// Owned by the caller.
DexamBrokerFactory* newDexamBrokerFactoryVelk();

// The linked platform's broker; null (after a message on standard error)
// when building the platform's factory or broker failed.
veyapi::DexamBroker* createPlatformBroker(const char* modelFileName);
