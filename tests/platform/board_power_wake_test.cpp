// Firmware on the whole board (platform type 2, gating on) wakes the subsystem's SRAM domains:
// the access that asks for the wake-up fails, a wake request that already stands powers a
// unit up when software enables its dynamic mode, and each bank answers once its unit is on.
#include "program_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(BoardPowerWake, FirmwareWakesTheInternalSramDomains) {
    std::vector<std::string> args = {"-a", std::string(BOARD_FIRMWARE_DIR) + "/power_wake.elf",
                                     "-C", "tolv_brisa.platform_type=2",
                                     "-C", "tolv_brisa.DISABLE_GATING=0",
                                     "-C", "tolv_brisa.brisa_visualisation.disable-visualisation=1",
                                     "-T", "60"};
    for (int i = 0; i < 3; ++i) args.insert(args.end(), {"-C", "tolv_brisa.telnetterminal" + std::to_string(i) + ".start_telnet=0"});
    const frontend_test::ProgramRun run = frontend_test::runNamedProgram("Tolv_Brisa_Orvel_Q5", args);
    EXPECT_EQ(run.status, 0) << "the first failed step\n" << run.out << run.err;
}
