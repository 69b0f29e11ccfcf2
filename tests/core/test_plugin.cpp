// The built core.so as the host loads it: its identification and exports.
#include "platform/module.h"
#include "tests/core/core_test_support.h"

namespace tessera::core_test {
namespace {

// Loads the built library, looks its entry points up by name and then drives a small configuration
// through those pointers instead of linked-in functions. The pointers lead into the library, so
// the module is freed last, after the final call through them.
TEST(Plugin, IdentifiesItselfAndExportsTheConfigurationCalls) {
    std::string error;
    platform::ModuleHandle module = platform::load_module(std::string(TESSERA_BIN_DIR) + "/core.so", error);
    ASSERT_NE(module, nullptr) << error;
    auto id_fn = reinterpret_cast<IdFn>(platform::module_symbol(module, "id"));
    ASSERT_NE(id_fn, nullptr);
    PluginRecord record;
    id_fn(&record);
    EXPECT_EQ(record.name, "Core Plug-in v1.61-B5");
    EXPECT_EQ(record.description, "Main core function for Tessera");
    EXPECT_EQ(record.version, 0x0161);
    // The host's own level has to lie within the range the plug-in reports, both ends included.
    EXPECT_LE(record.lowest_level, host_interface_level);
    EXPECT_GE(record.highest_level, host_interface_level);
    for (const char* name : {"vinit", "readconfig", "parseconfig", "disposeconfig"}) {
        EXPECT_NE(platform::module_symbol(module, name), nullptr) << name;
    }
    // Only the entry points are visible.
    EXPECT_EQ(platform::module_symbol(module, "_ZN7tessera4core12parse_configERKSt6vectorINS_10ConfigLineESaIS2_EERNS_10HostConfigERNS_3LogE"), nullptr);

    // A whole read through the exports, with the module's own state.
    Node node;
    // "LINKS 2" is a short address completed from the main address 2:5020/1, which gives 2:5020/2.
    // The NODE line for that address lets the link be kept.
    node.write("tessera.cfg", "CORE_ADDRESS 2:5020/1\nNODE 2:5020/2\nFECHOAREA A\nLINKS 2\n");
    auto read = reinterpret_cast<ReadConfigFn>(platform::module_symbol(module, "readconfig"));
    auto parse = reinterpret_cast<ParseConfigFn>(platform::module_symbol(module, "parseconfig"));
    auto dispose = reinterpret_cast<DisposeConfigFn>(platform::module_symbol(module, "disposeconfig"));
    ConfigLines lines;
    ASSERT_TRUE(read(lines, node.config));
    parse(lines, node.config);
    ASSERT_EQ(node.config.fileechos.size(), 1u);
    EXPECT_EQ(node.config.fileechos[0].links.size(), 1u);
    // Disposal also goes through the export, while the library is still loaded.
    dispose(node.config);
    EXPECT_TRUE(node.config.fileechos.empty());
    platform::free_module(module);
}

}  // namespace
}  // namespace tessera::core_test
