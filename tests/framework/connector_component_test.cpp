// The component tree: names, children, messages and the Dexam interface map.
#include <unistd.h>

#include <string>
#include <utility>

#include "connector_test_support.h"
#include "framework/component_base.h"

using namespace kestel;

namespace {

TEST(ComponentNames, LastColonSeparatesTheLeaf) {
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"top", {"top", "top"}},
        {"a.b:c", {"c", "a.b.c"}},
        {"sys:board:uart", {"uart", "sys:board.uart"}},
        {"x:", {"", "x."}},
    };
    for (const auto& [name, expected] : cases) {
        Component c(name, nullptr);
        EXPECT_EQ(c.getName(), expected.first) << name;
        EXPECT_EQ(c.getHierarchicalName(), expected.second) << name;
    }
}

TEST(ComponentTree, ChildrenAreOwnedParentedAndNamedThroughTheTree) {
    Component root("top", nullptr);
    auto* generated = new ComponentWithPorts("gen");
    auto* inner = new ComponentWithPorts("leaf");
    generated->addSubcomponent(inner);
    testing::internal::CaptureStdout();
    root.addChild(generated);
    // Without "$control" on the child the lookup reports and connects the null port: harmless.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("findPort() failed for '$control' in top.gen"),
              std::string::npos);
    EXPECT_EQ(generated->getParent(), &root);
    EXPECT_EQ(inner->getHierarchicalName(), "top.gen.leaf");
    ASSERT_EQ(root.children().size(), 1u);
}

class Engine : public Port {
public:
    MessageConnector message;
    std::string received;
    Engine() {
        addConnector("message", &message);
        message.bindMember<&Engine::take>(this);
    }
    void take(const std::string& text, int level) { received += std::to_string(level) + ":" + text + ";"; }
};

TEST(ComponentMessages, UnboundMessagesArePrintedWithTheirLevelPrefix) {
    Component c("top", nullptr);
    const std::pair<int, const char*> cases[] = {
        {-1, "ERROR: text\n"}, {0, "WARNING: text\n"}, {1, "INFO: text\n"}, {2, "DEBUG: text\n"}, {7, "text\n"},
    };
    for (const auto& [level, expected] : cases) {
        testing::internal::CaptureStdout();
        c.emitComponentMessage("text", level);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << level;
    }
    testing::internal::CaptureStdout();
    c.warning() << "from stream" << std::flush;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: from stream\n");

    std::string longText(2000, 'x');
    testing::internal::CaptureStdout();
    c.formatComponentMessage(1, "%s", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO: " + std::string(1023, 'x') + "\n");
}

TEST(ComponentMessages, BoundMessagesTravelUpToTheEngine) {
    Engine engine;
    Component root("top", nullptr);
    auto* child = new Component("top:child", nullptr);
    root.addChild(child);
    engine.connectTo(root.findPort("$control"));
    testing::internal::CaptureStdout();
    child->emitComponentMessage("up", 0);
    root.formatComponentMessage(-1, "n=%d", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    child->info() << "via stream " << 7 << std::flush;
    child->debug().flush();  // nothing written: no message
    EXPECT_EQ(engine.received, "0:up;-1:n=3;1:via stream 7;");
}

TEST(ComponentMessagesDeathTest, UntakenFatalMessageAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Component c("top", nullptr);
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            c.emitComponentMessage("boom", -2);
        },
        "FATAL ERROR: boom");
}

struct FakeInterface : veyapi::CAInterface {
    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

TEST(ComponentDexamMap, KeysAreHierarchicalAndFirstRegistrationWins) {
    FakeInterface topIf, childIf, other, trace;
    Component root("top", nullptr);
    auto* child = new Component("top:child", nullptr);
    root.addChild(child);
    root.registerDexamInterface("", &topIf, false);
    root.registerDexamInterface("", &other, false);
    root.registerDexamInterface("trace", &trace, false);
    child->registerDexamInterface("", &childIf, false);

    DexamInterfaceMap map;
    root.controlPort().findBehaviour("populateDexamMap");
    auto* populate = dynamic_cast<PopulateDexamMapConnector*>(root.controlPort().findBehaviour("populateDexamMap"));
    ASSERT_NE(populate, nullptr);
    (*populate)(map, "");
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map["top"], &topIf);
    EXPECT_EQ(map["top.trace"], &trace);
    EXPECT_EQ(map["top.child"], &childIf);

    EXPECT_EQ(root.unregisterDexamInterface("trace"), &trace);
    EXPECT_EQ(root.unregisterDexamInterface("trace"), nullptr);
    EXPECT_EQ(root.dexamMap().size(), 1u);
}

} // namespace

