// The translator checked against real AArch64 execution: each corpus program runs under qemu
// (static AArch64 Linux build) and through translator + runtime (Android-style library); the
// outputs must be equal byte for byte. Also: the decoder against llvm-mc's encodings.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "test_shell.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "a64.h"
#include "differential.h"
#include "guest_programs.h"
#include "core/core.h"
#include "discover.h"
#include "emit.h"

namespace {

// The corpus program names. Each name is passed to the qemu oracle as its argument and to
// run_guest_programs with the prefix "test_". The comparison then reads <dir>/<name>.out for each
// one, so every name here must exist in both builds of every level.
const char *const kPrograms[] = {"ints", "floats", "control", "simd", "atomics", "jumps", "cpp", "libctext", "insns",
                                 "threads", "switches", "frames"};

// Runs every corpus program of one build, each writing to its own file.
int run_translated(const std::string &config, const std::string &dir) {
    // For config "O2" the two libraries are <out>/corpus_O2_module.so and <out>/corpus_O2.so. The
    // same base string is rebuilt in the test below, so both places must keep the same naming.
    std::string base = std::string(VMR_CORPUS_OUT) + "/corpus_" + config;
    // The empty lambda adds no per-program setup, unlike run_eh_entry, which uses this hook to
    // redirect standard error. The return value is read by the caller as a wait status.
    return run_guest_programs(base + "_module.so", base + ".so", dir, kPrograms, std::size(kPrograms), "test_", [] {});
}

// The parameter is the build level ("O0", "O2", "O3", "O2lse"). It selects the translated library,
// its translate.log and the qemu oracle binary of that level.
class Corpus : public ::testing::TestWithParam<const char *> {};

TEST_P(Corpus, TranslatedOutputEqualsQemu) {
    std::string config = GetParam();
    std::string base = std::string(VMR_CORPUS_OUT) + "/corpus_" + config;
    // The translation log of this level's build. The checks below look for exact substrings, so
    // any nonzero count of unhandled instructions or net branches fails the test, and so does a
    // change in the log's wording.
    std::string log = read_file(base + "_c/translate.log");
    EXPECT_NE(log.find("vmr-translate: 0 unhandled instructions"), std::string::npos) << log;
    // Every indirect branch of the corpus (switches, computed goto) resolves statically.
    EXPECT_NE(log.find("vmr-translate: 0 indirect branches left to the safety net"), std::string::npos) << log;

    // Each level gets its own output directory. mkdir's result is ignored, so an existing
    // directory from an earlier run is reused and its .out files are overwritten.
    std::string dir = base + "_run";
    mkdir(dir.c_str(), 0755);
    // The whole translated corpus runs once. The outputs are compared afterwards, so a nonzero
    // status and wrong text for a program are reported separately.
    int status = run_translated(config, dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "translated corpus stopped with status " << status;
    for (const char *name : kPrograms) {
        SCOPED_TRACE(name);
        // "-cpu max" makes qemu offer every feature it emulates. The O2lse oracle needs this for
        // its LSE atomics. The program name is the oracle's only argument, so its standard output
        // is the reference text.
        std::string want = run_capture(std::string(VMR_QEMU_AARCH64) + " -cpu max " + VMR_CORPUS_OUT + "/corpus_oracle_" +
                                       config + " " + name);
        std::string got = read_file(dir + "/" + name + ".out");
        // An empty reference would make an empty or missing translated output compare equal. A
        // failed oracle run therefore stops this program's check here.
        ASSERT_FALSE(want.empty());
        // Compared with == rather than EXPECT_EQ, so a mismatch prints only the first difference
        // instead of both full outputs.
        EXPECT_TRUE(want == got) << first_difference(want, got);
    }
}

// -O0, -O2, -O3, and -O2 for Armv8.1 (LSE atomics).
INSTANTIATE_TEST_SUITE_P(Levels, Corpus, ::testing::Values("O0", "O2", "O3", "O2lse"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });


// ---- the decoder against llvm-mc ----

struct DecodeCase {
    // The order of kDecodeCases matters. assemble returns one word per line in table order, the
    // decoder test pairs words[i] with kDecodeCases[i], and an unhandled report is mapped back to
    // its case as pc / 4.
    const char *text;  // assembly accepted by llvm-mc
    // Compared with EXPECT_STREQ against vt::op_name(in.op), so it must be spelled exactly as
    // op_name returns it.
    const char *op;    // the decoder's operation class
};

// One or more instructions of every encoding class the translator supports.
const DecodeCase kDecodeCases[] = {
    {"adr x1, #-8", "ADR"}, {"adrp x2, #4096", "ADRP"},
    {"add x0, x1, #3", "ADD_IMM"}, {"subs w3, w4, #1, lsl #12", "ADD_IMM"}, {"cmp sp, #16", "ADD_IMM"},
    {"and x0, x1, #0xff00ff00ff00ff00", "LOGIC_IMM"}, {"orr w2, wzr, #0x7", "LOGIC_IMM"}, {"ands x5, x6, #1", "LOGIC_IMM"},
    {"movz x1, #0x1234, lsl #32", "MOVW"}, {"movn w2, #0", "MOVW"}, {"movk x3, #0xbeef, lsl #16", "MOVW"},
    {"ubfx x0, x1, #4, #8", "BFM"}, {"sbfiz w2, w3, #3, #5", "BFM"}, {"bfi x4, x5, #12, #20", "BFM"},
    {"sxtw x6, w7", "BFM"}, {"lsl w8, w9, #3", "BFM"}, {"asr x1, x2, #63", "BFM"},
    {"extr x0, x1, x2, #17", "EXTR"}, {"ror w3, w4, #5", "EXTR"},
    {"b #64", "B"}, {"bl #-64", "BL"}, {"b.ne #8", "BCOND"}, {"cbz w0, #12", "CBZ"}, {"cbnz x1, #-4", "CBZ"},
    {"tbz w2, #3, #16", "TBZ"}, {"tbnz x3, #40, #-16", "TBZ"},
    {"br x17", "BR"}, {"blr x8", "BLR"}, {"ret", "RET"}, {"ret x1", "RET"}, {"retaa", "RET"},
    {"nop", "HINT"}, {"yield", "HINT"}, {"hint #34", "HINT"}, {"paciasp", "HINT"}, {"autiasp", "HINT"},
    {"dmb ish", "BARRIER"}, {"dsb sy", "BARRIER"}, {"isb", "BARRIER"}, {"clrex", "CLREX"},
    {"mrs x0, tpidr_el0", "MRS"}, {"mrs x1, fpcr", "MRS"}, {"mrs x2, nzcv", "MRS"}, {"msr fpsr, x3", "MSR"},
    {"msr tpidr_el0, x4", "MSR"}, {"brk #0x3e8", "BRK"}, {"dc zva, x0", "SYS"}, {"ic ivau, x1", "SYS"},
    {"ldr x0, [x1, #8]", "LDST_IMM"}, {"strb w2, [sp, #4095]", "LDST_IMM"}, {"ldrsh x3, [x4, #-2]!", "LDST_IMM"},
    {"ldrsw x5, [x6], #4", "LDST_IMM"}, {"ldur q0, [x1, #-16]", "LDST_IMM"}, {"str d1, [x2, #8]", "LDST_IMM"},
    {"ldrsb w7, [x8, #1]", "LDST_IMM"}, {"sturh w9, [x10, #-1]", "LDST_IMM"}, {"str q3, [sp, #-32]!", "LDST_IMM"},
    {"ldr w0, [x1, x2, lsl #2]", "LDST_REG"}, {"ldrb w3, [x4, w5, uxtw]", "LDST_REG"},
    {"str x6, [x7, w8, sxtw #3]", "LDST_REG"}, {"ldr q1, [x2, x3, lsl #4]", "LDST_REG"}, {"ldrsh w4, [x5, x6]", "LDST_REG"},
    {"ldr x0, #16", "LDR_LIT"}, {"ldrsw x1, #-8", "LDR_LIT"}, {"ldr q2, #32", "LDR_LIT"}, {"prfm pldl1keep, [x0]", "PRFM"},
    {"ldp x29, x30, [sp], #16", "LDST_PAIR"}, {"stp x29, x30, [sp, #-32]!", "LDST_PAIR"},
    {"ldpsw x0, x1, [x2, #8]", "LDST_PAIR"}, {"stp q0, q1, [x3, #32]", "LDST_PAIR"}, {"ldnp d0, d1, [x4]", "LDST_PAIR"},
    {"ldxr w0, [x1]", "LDXR"}, {"ldaxrb w2, [x3]", "LDXR"}, {"stxr w4, x5, [x6]", "STXR"}, {"stlxrh w7, w8, [x9]", "STXR"},
    {"ldaxp w0, w1, [x2]", "LDXP"}, {"stlxp w3, w4, w5, [x6]", "STXP"},
    {"ldar x0, [x1]", "LDAR"}, {"ldarb w2, [x3]", "LDAR"}, {"stlr w4, [x5]", "STLR"}, {"stlrh w6, [x7]", "STLR"},
    {"cas w0, w1, [x2]", "CAS"}, {"casal x3, x4, [x5]", "CAS"}, {"casab w6, w7, [x8]", "CAS"},
    {"ldadd w1, w2, [x3]", "ATOMIC"}, {"ldaddal x4, x5, [x6]", "ATOMIC"}, {"ldclrl w7, w8, [x9]", "ATOMIC"},
    {"ldeorh w0, w1, [x2]", "ATOMIC"}, {"ldsetb w3, w4, [x5]", "ATOMIC"}, {"ldsmax x6, x7, [x8]", "ATOMIC"},
    {"ldumin w9, w10, [x11]", "ATOMIC"}, {"stadd w0, [x1]", "ATOMIC"}, {"swpal x0, x1, [x2]", "SWP"},
    {"and x0, x1, x2, lsl #3", "LOGIC_REG"}, {"bic w3, w4, w5", "LOGIC_REG"}, {"mvn x6, x7", "LOGIC_REG"},
    {"tst w8, w9, ror #4", "LOGIC_REG"}, {"eon x1, x2, x3, asr #7", "LOGIC_REG"}, {"mov x4, x5", "LOGIC_REG"},
    {"add x0, x1, x2, lsl #4", "ADD_REG"}, {"subs w3, w4, w5, asr #2", "ADD_REG"}, {"neg x6, x7", "ADD_REG"},
    {"cmp x8, x9", "ADD_REG"}, {"add x0, sp, w1, uxtw #2", "ADD_EXT"}, {"sub sp, sp, x2", "ADD_EXT"},
    {"cmn w3, w4, sxth", "ADD_EXT"}, {"adc x0, x1, x2", "ADC"}, {"sbcs w3, w4, w5", "ADC"}, {"ngc x6, x7", "ADC"},
    {"ccmp x0, x1, #4, ne", "CCMP"}, {"ccmn w2, #5, #2, ge", "CCMP"},
    {"csel x0, x1, x2, eq", "CSEL"}, {"csinc w3, w4, w5, lt", "CSEL"}, {"cset w6, hi", "CSEL"},
    {"csinv x7, x8, x9, le", "CSEL"}, {"cneg w1, w2, mi", "CSEL"},
    {"udiv x0, x1, x2", "DP2"}, {"sdiv w3, w4, w5", "DP2"}, {"lsl x6, x7, x8", "DP2"}, {"rorv w9, w10, w11", "DP2"},
    {"asr x1, x2, x3", "DP2"}, {"crc32b w0, w1, w2", "DP2"}, {"crc32cx w3, w4, x5", "DP2"},
    {"rbit x0, x1", "DP1"}, {"rev16 w2, w3", "DP1"}, {"rev32 x4, x5", "DP1"}, {"rev x6, x7", "DP1"},
    {"clz w8, w9", "DP1"}, {"cls x1, x2", "DP1"},
    {"madd x0, x1, x2, x3", "DP3"}, {"mneg w4, w5, w6", "DP3"}, {"smull x7, w8, w9", "DP3"},
    {"umsubl x1, w2, w3, x4", "DP3"}, {"smulh x5, x6, x7", "DP3"}, {"umulh x8, x9, x10", "DP3"},
    {"fmov s0, s1", "FP1"}, {"fabs d2, d3", "FP1"}, {"fneg s4, s5", "FP1"}, {"fsqrt d6, d7", "FP1"},
    {"fcvt d0, s1", "FP1"}, {"fcvt s2, d3", "FP1"}, {"fcvt h4, s5", "FP1"}, {"fcvt d6, h7", "FP1"},
    {"frintn d0, d1", "FP1"}, {"frintp s2, s3", "FP1"}, {"frintm d4, d5", "FP1"}, {"frintz s6, s7", "FP1"},
    {"frinta d1, d2", "FP1"}, {"frintx s3, s4", "FP1"}, {"frinti d5, d6", "FP1"},
    {"fcmp d0, d1", "FCMP"}, {"fcmpe s2, #0.0", "FCMP"}, {"fmov d0, #1.5", "FMOV_IMM"}, {"fmov s1, #-2.0", "FMOV_IMM"},
    {"fccmp d0, d1, #4, ne", "FCCMP"}, {"fccmpe s2, s3, #0, lt", "FCCMP"},
    {"fmul s0, s1, s2", "FP2"}, {"fdiv d3, d4, d5", "FP2"}, {"fadd s6, s7, s8", "FP2"}, {"fsub d9, d10, d11", "FP2"},
    {"fmax s0, s1, s2", "FP2"}, {"fmin d3, d4, d5", "FP2"}, {"fmaxnm s6, s7, s8", "FP2"}, {"fminnm d0, d1, d2", "FP2"},
    {"fnmul s3, s4, s5", "FP2"}, {"fcsel d0, d1, d2, gt", "FCSEL"},
    {"fmadd d0, d1, d2, d3", "FP3"}, {"fmsub s4, s5, s6, s7", "FP3"}, {"fnmadd d1, d2, d3, d4", "FP3"},
    {"fnmsub s5, s6, s7, s8", "FP3"},
    {"fcvtzs w0, d1", "FCVT_INT"}, {"fcvtzu x2, s3", "FCVT_INT"}, {"fcvtns x4, d5", "FCVT_INT"},
    {"fcvtas w6, s7", "FCVT_INT"}, {"fcvtms x1, d2", "FCVT_INT"}, {"fcvtpu w3, d4", "FCVT_INT"},
    {"scvtf d0, x1", "FCVT_INT"}, {"ucvtf s2, w3", "FCVT_INT"}, {"fmov x0, d1", "FCVT_INT"}, {"fmov s2, w3", "FCVT_INT"},
    {"fmov v4.d[1], x5", "FCVT_INT"}, {"fmov x6, v7.d[1]", "FCVT_INT"},
    {"fcvtzs w0, d1, #3", "FCVT_FIXED"}, {"ucvtf s2, x3, #10", "FCVT_FIXED"},
    {"add v0.4s, v1.4s, v2.4s", "V3SAME"}, {"sub v3.16b, v4.16b, v5.16b", "V3SAME"}, {"mul v6.8h, v7.8h, v8.8h", "V3SAME"},
    {"mla v0.4s, v1.4s, v2.4s", "V3SAME"}, {"and v3.16b, v4.16b, v5.16b", "V3SAME"}, {"bsl v6.16b, v7.16b, v8.16b", "V3SAME"},
    {"bit v0.8b, v1.8b, v2.8b", "V3SAME"}, {"bif v3.16b, v4.16b, v5.16b", "V3SAME"}, {"orr v6.16b, v7.16b, v7.16b", "V3SAME"},
    {"cmeq v0.2d, v1.2d, v2.2d", "V3SAME"}, {"cmhi v3.4s, v4.4s, v5.4s", "V3SAME"}, {"cmge v6.8h, v7.8h, v8.8h", "V3SAME"},
    {"cmtst v0.16b, v1.16b, v2.16b", "V3SAME"}, {"umax v3.16b, v4.16b, v5.16b", "V3SAME"}, {"smin v6.4s, v7.4s, v8.4s", "V3SAME"},
    {"addp v0.4s, v1.4s, v2.4s", "V3SAME"}, {"umaxp v3.8b, v4.8b, v5.8b", "V3SAME"}, {"sshl v6.2d, v7.2d, v8.2d", "V3SAME"},
    {"ushl v0.4s, v1.4s, v2.4s", "V3SAME"}, {"uqadd v3.16b, v4.16b, v5.16b", "V3SAME"}, {"sqsub v6.8h, v7.8h, v8.8h", "V3SAME"},
    {"urhadd v0.16b, v1.16b, v2.16b", "V3SAME"}, {"uabd v3.8h, v4.8h, v5.8h", "V3SAME"}, {"saba v6.4s, v7.4s, v8.4s", "V3SAME"},
    {"fadd v0.4s, v1.4s, v2.4s", "V3SAME"}, {"fsub v3.2d, v4.2d, v5.2d", "V3SAME"}, {"fmul v6.2s, v7.2s, v8.2s", "V3SAME"},
    {"fdiv v0.4s, v1.4s, v2.4s", "V3SAME"}, {"fmla v3.2d, v4.2d, v5.2d", "V3SAME"}, {"fmls v6.4s, v7.4s, v8.4s", "V3SAME"},
    {"fmax v0.4s, v1.4s, v2.4s", "V3SAME"}, {"fminnm v3.2d, v4.2d, v5.2d", "V3SAME"}, {"faddp v6.4s, v7.4s, v8.4s", "V3SAME"},
    {"fabd v0.4s, v1.4s, v2.4s", "V3SAME"}, {"fcmeq v3.4s, v4.4s, v5.4s", "V3SAME"}, {"fcmgt v6.2d, v7.2d, v8.2d", "V3SAME"},
    {"facge v0.4s, v1.4s, v2.4s", "V3SAME"}, {"fmaxnmp v3.4s, v4.4s, v5.4s", "V3SAME"},
    {"uaddl v0.8h, v1.8b, v2.8b", "V3DIFF"}, {"saddw2 v3.4s, v4.4s, v5.8h", "V3DIFF"}, {"usubl v6.2d, v7.2s, v8.2s", "V3DIFF"},
    {"umull v0.8h, v1.8b, v2.8b", "V3DIFF"}, {"smull2 v3.4s, v4.8h, v5.8h", "V3DIFF"}, {"umlal v6.2d, v7.2s, v8.2s", "V3DIFF"},
    {"smlsl v0.4s, v1.4h, v2.4h", "V3DIFF"}, {"uabdl v3.8h, v4.8b, v5.8b", "V3DIFF"}, {"sabal v6.4s, v7.4h, v8.4h", "V3DIFF"},
    {"addhn v0.8b, v1.8h, v2.8h", "V3DIFF"}, {"subhn2 v3.8h, v4.4s, v5.4s", "V3DIFF"},
    {"rev64 v0.16b, v1.16b", "V2MISC"}, {"rev32 v2.8h, v3.8h", "V2MISC"}, {"rev16 v4.16b, v5.16b", "V2MISC"},
    {"cnt v0.16b, v1.16b", "V2MISC"}, {"not v2.16b, v3.16b", "V2MISC"}, {"rbit v4.8b, v5.8b", "V2MISC"},
    {"uaddlp v0.8h, v1.16b", "V2MISC"}, {"sadalp v2.4s, v3.8h", "V2MISC"}, {"clz v4.4s, v5.4s", "V2MISC"},
    {"cls v6.8h, v7.8h", "V2MISC"}, {"cmeq v0.4s, v1.4s, #0", "V2MISC"}, {"cmlt v2.16b, v3.16b, #0", "V2MISC"},
    {"cmge v4.2d, v5.2d, #0", "V2MISC"}, {"abs v6.4s, v7.4s", "V2MISC"}, {"neg v0.2d, v1.2d", "V2MISC"},
    {"xtn v0.8b, v1.8h", "V2MISC"}, {"xtn2 v2.8h, v3.4s", "V2MISC"}, {"sqxtn v4.4h, v5.4s", "V2MISC"},
    {"uqxtn2 v6.16b, v7.8h", "V2MISC"}, {"sqxtun v0.8b, v1.8h", "V2MISC"}, {"fcvtn v0.2s, v1.2d", "V2MISC"},
    {"fcvtl2 v2.2d, v3.4s", "V2MISC"}, {"fcvtl v4.4s, v5.4h", "V2MISC"}, {"frintm v6.4s, v7.4s", "V2MISC"},
    {"frintz v0.2d, v1.2d", "V2MISC"}, {"frintn v2.4s, v3.4s", "V2MISC"}, {"fcvtzs v4.4s, v5.4s", "V2MISC"},
    {"fcvtzu v6.2d, v7.2d", "V2MISC"}, {"fcvtns v0.4s, v1.4s", "V2MISC"}, {"scvtf v2.4s, v3.4s", "V2MISC"},
    {"ucvtf v4.2d, v5.2d", "V2MISC"}, {"fabs v6.4s, v7.4s", "V2MISC"}, {"fneg v0.2d, v1.2d", "V2MISC"},
    {"fsqrt v2.4s, v3.4s", "V2MISC"}, {"fcmgt v4.4s, v5.4s, #0.0", "V2MISC"}, {"fcmeq v6.2d, v7.2d, #0.0", "V2MISC"},
    {"addv s0, v1.4s", "VACROSS"}, {"addv b2, v3.16b", "VACROSS"}, {"umaxv h4, v5.8h", "VACROSS"},
    {"sminv s6, v7.4s", "VACROSS"}, {"uaddlv h0, v1.16b", "VACROSS"}, {"saddlv s2, v3.8h", "VACROSS"},
    {"fmaxnmv s4, v5.4s", "VACROSS"}, {"fminv s6, v7.4s", "VACROSS"},
    {"dup v0.4s, w1", "VCOPY"}, {"dup v2.16b, v3.b[5]", "VCOPY"}, {"mov v4.s[1], w5", "VCOPY"},
    {"mov v6.d[1], v7.d[0]", "VCOPY"}, {"umov w0, v1.h[3]", "VCOPY"}, {"mov x2, v3.d[1]", "VCOPY"},
    {"smov x4, v5.b[7]", "VCOPY"},
    {"movi v0.16b, #0x55", "VMODIMM"}, {"movi v1.4s, #0xff, lsl #8", "VMODIMM"}, {"movi v2.2d, #0xff00ff00ff00ff00", "VMODIMM"},
    {"movi d3, #0xffffffff00000000", "VMODIMM"}, {"mvni v4.8h, #0x12", "VMODIMM"}, {"orr v5.4s, #0x1, lsl #16", "VMODIMM"},
    {"bic v6.8h, #0xff", "VMODIMM"}, {"fmov v7.4s, #1.0", "VMODIMM"}, {"fmov v0.2d, #-0.5", "VMODIMM"},
    {"movi v1.4s, #0x3f, msl #8", "VMODIMM"},
    {"sshr v0.4s, v1.4s, #3", "VSHIFT"}, {"ushr v2.2d, v3.2d, #63", "VSHIFT"}, {"shl v4.8h, v5.8h, #7", "VSHIFT"},
    {"usra v6.16b, v7.16b, #1", "VSHIFT"}, {"srshr v0.4s, v1.4s, #2", "VSHIFT"}, {"sli v2.2d, v3.2d, #32", "VSHIFT"},
    {"sri v4.4s, v5.4s, #8", "VSHIFT"}, {"shrn v6.8b, v7.8h, #4", "VSHIFT"}, {"rshrn2 v0.8h, v1.4s, #16", "VSHIFT"},
    {"ushll v2.8h, v3.8b, #0", "VSHIFT"}, {"sshll2 v4.4s, v5.8h, #3", "VSHIFT"}, {"scvtf v6.4s, v7.4s, #8", "VSHIFT"},
    {"fcvtzu v0.2d, v1.2d, #10", "VSHIFT"},
    {"mul v0.4s, v1.4s, v2.s[1]", "VELEM"}, {"mla v3.8h, v4.8h, v5.h[7]", "VELEM"}, {"fmul v6.4s, v7.4s, v8.s[3]", "VELEM"},
    {"fmla v0.2d, v1.2d, v2.d[1]", "VELEM"}, {"umull v3.4s, v4.4h, v5.h[2]", "VELEM"}, {"smlal2 v6.2d, v7.4s, v8.s[0]", "VELEM"},
    {"uzp1 v0.16b, v1.16b, v2.16b", "VPERM"}, {"uzp2 v3.4s, v4.4s, v5.4s", "VPERM"}, {"zip1 v6.8h, v7.8h, v8.8h", "VPERM"},
    {"zip2 v0.2d, v1.2d, v2.2d", "VPERM"}, {"trn1 v3.8b, v4.8b, v5.8b", "VPERM"}, {"trn2 v6.4s, v7.4s, v8.4s", "VPERM"},
    {"ext v0.16b, v1.16b, v2.16b, #3", "VEXT"}, {"tbl v0.16b, {v1.16b}, v2.16b", "VTBL"},
    {"tbl v3.8b, {v4.16b, v5.16b}, v6.8b", "VTBL"}, {"tbx v7.16b, {v8.16b, v9.16b, v10.16b}, v11.16b", "VTBL"},
    {"add d0, d1, d2", "S3SAME"}, {"cmeq d3, d4, d5", "S3SAME"}, {"fabd s6, s7, s8", "S3SAME"}, {"fcmgt d0, d1, d2", "S3SAME"},
    {"ushl d3, d4, d5", "S3SAME"}, {"addp d0, v1.2d", "SPAIR"}, {"faddp s2, v3.2s", "SPAIR"}, {"fmaxnmp d4, v5.2d", "SPAIR"},
    {"fcvtzs s0, s1", "S2MISC"}, {"scvtf d2, d3", "S2MISC"}, {"ucvtf s4, s5", "S2MISC"}, {"cmlt d6, d7, #0", "S2MISC"},
    {"neg d0, d1", "S2MISC"}, {"fcmeq s2, s3, #0.0", "S2MISC"}, {"sqxtn s4, d5", "S2MISC"}, {"xtn v1.2s, v2.2d", "V2MISC"}, {"uqxtn h3, s4", "S2MISC"},
    {"ushr d0, d1, #8", "SSHIFT"}, {"shl d2, d3, #3", "SSHIFT"}, {"scvtf s4, s5, #2", "SSHIFT"},
    {"fcvtzs d6, d7, #5", "SSHIFT"}, {"mov s0, v1.s[2]", "SCOPY"}, {"dup d2, v3.d[1]", "SCOPY"},
    {"fmul s0, s1, v2.s[3]", "SELEM"}, {"fmla d3, d4, v5.d[1]", "SELEM"},
    {"ld1 {v0.16b}, [x0]", "VLDST_MULT"}, {"ld1 {v1.4s, v2.4s}, [x1], #32", "VLDST_MULT"},
    {"st1 {v3.2d, v4.2d, v5.2d, v6.2d}, [x2], x3", "VLDST_MULT"}, {"ld2 {v0.8h, v1.8h}, [x4]", "VLDST_MULT"},
    {"ld3 {v2.16b, v3.16b, v4.16b}, [x5], #48", "VLDST_MULT"}, {"st4 {v0.4s, v1.4s, v2.4s, v3.4s}, [x6]", "VLDST_MULT"},
    {"st2 {v4.8b, v5.8b}, [x7], #16", "VLDST_MULT"},
    {"ld1 {v0.s}[1], [x0]", "VLDST_SINGLE"}, {"st1 {v1.d}[1], [x1], #8", "VLDST_SINGLE"}, {"ld1r {v2.4s}, [x2]", "VLDST_SINGLE"},
    {"ld2 {v3.h, v4.h}[5], [x3]", "VLDST_SINGLE"}, {"ld4r {v0.8b, v1.8b, v2.8b, v3.8b}, [x4], #4", "VLDST_SINGLE"},
    {"st1 {v5.b}[15], [x5], x6", "VLDST_SINGLE"},
    {"fcvt h0, d1", "FP1"}, {"fcvt s2, h3", "FP1"}, {"fcvtn2 v4.8h, v5.4s", "V2MISC"}, {"fcvtl2 v6.4s, v7.8h", "V2MISC"},
    {"ldr h0, [x1, #2]", "LDST_IMM"}, {"str h2, [x3, x4, lsl #1]", "LDST_REG"},
    {"ldxp x0, x1, [x2]", "LDXP"}, {"ldaxp xzr, x3, [sp]", "LDXP"}, {"stxp w4, x5, x6, [x7]", "STXP"},
    {"stlxp w8, x9, x10, [x11]", "STXP"}, {"casp x0, x1, x2, x3, [x4]", "CASP"}, {"caspal w6, w7, w8, w9, [sp]", "CASP"},
    {"caspa x30, xzr, x28, x29, [x5]", "CASP"},
    {"fmulx s0, s1, s2", "S3SAME"}, {"fmulx v3.2d, v4.2d, v5.2d", "V3SAME"}, {"fmulx v6.2s, v7.2s, v8.s[1]", "VELEM"},
    {"fmulx d0, d1, v2.d[1]", "SELEM"}, {"sqdmulh v0.8h, v1.8h, v2.8h", "V3SAME"}, {"sqrdmulh s3, s4, s5", "S3SAME"},
    {"sqdmulh v6.4s, v7.4s, v8.s[3]", "VELEM"}, {"sqrdmulh h0, h1, v2.h[7]", "SELEM"},
    {"pmull v0.8h, v1.8b, v2.8b", "V3DIFF"}, {"pmull2 v3.1q, v4.2d, v5.2d", "V3DIFF"}, {"pmul v6.8b, v7.8b, v8.8b", "V3SAME"},
    {"shll v0.8h, v1.8b, #8", "V2MISC"}, {"shll2 v2.4s, v3.8h, #16", "V2MISC"}, {"shll v4.2d, v5.2s, #32", "V2MISC"},
    // Undefined instructions (data between code in real libraries) and the newer features found on
    // guarded paths: memory tagging and the guarded control stack, both as when disabled.
    {"udf #57", "UDF"}, {"udf #0", "UDF"}, {"udf #65535", "UDF"},
    {"irg x0, x1, x2", "DP2"}, {"irg sp, sp", "DP2"}, {"gmi x5, sp, x6", "DP2"}, {"subp x7, sp, x8", "DP2"},
    {"subps x9, x10, sp", "DP2"}, {"cmpp x11, x12", "DP2"}, {"addg x13, sp, #1008, #15", "ADDG"},
    {"subg sp, x14, #16, #0", "ADDG"}, {"stg x1, [x2]", "MTE_TAG"}, {"stg sp, [sp, #-4096]!", "MTE_TAG"},
    {"stg x3, [x4], #4080", "MTE_TAG"}, {"stzg x5, [x6, #16]", "MTE_TAG"}, {"st2g x7, [x8, #-16]!", "MTE_TAG"},
    {"stz2g x9, [sp], #32", "MTE_TAG"}, {"ldg x10, [x11, #160]", "MTE_TAG"}, {"ldg x12, [sp]", "MTE_TAG"},
    {"stzgm x0, [x1]", "MTE_TAG"}, {"stgm xzr, [x2]", "MTE_TAG"}, {"ldgm x3, [sp]", "MTE_TAG"},
    {"stgp x13, x14, [x15]", "STGP"}, {"stgp x16, x17, [sp, #-1024]!", "STGP"}, {"stgp xzr, x18, [x19], #1008", "STGP"},
    {"sysl x8, #3, c7, c7, #1", "SYS"}, {"sysl x9, #3, c7, c7, #3", "SYS"}, {"sys #3, c7, c7, #0, x10", "SYS"},
    {"sys #3, c7, c7, #2, x11", "SYS"},
};

// Pasted into the -mattr option by adjacent string literals. This lets the cases with LSE atomics,
// pointer authentication, half precision, 64-bit polynomial multiply and memory tagging assemble.
// llvm-mc and llvm-objdump both get the same set, so they agree on which encodings are allocated.
#define VMR_LLVM_ATTRS "+lse,+v8.3a,+fullfp16,+aes,+mte"

// Writes text to path in binary mode, replacing any earlier file.
void write_text(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    // A failing ASSERT here returns from write_text only. The calling test carries on and then
    // fails at its next check on the file.
    ASSERT_TRUE(f) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Assembles one instruction per line with llvm-mc; empty if any line fails.
std::vector<uint32_t> assemble(const std::string &dir, const std::vector<std::string> &lines) {
    std::string src;
    // One instruction per line. The count of "encoding:" entries found below must equal the number
    // of lines.
    for (const std::string &l : lines) src += l + "\n";
    write_text(dir + "/cases.s", src);
    // With --show-encoding, llvm-mc prints each instruction followed by its encoding bytes. 2>&1
    // puts assembler errors into out, so they appear in the failure message.
    std::string out = run_capture(std::string(VMR_LLVM_MC) + " -triple=aarch64 -mattr=" VMR_LLVM_ATTRS " --show-encoding " +
                                  dir + "/cases.s 2>&1");
    std::vector<uint32_t> words;
    // Scans every "encoding: [" occurrence in order. p then moves past those 11 characters to the
    // first byte.
    for (size_t p = 0; (p = out.find("encoding: [", p)) != std::string::npos;) {
        p += 11;
        unsigned b[4];
        // Any encoding that does not read as four hex bytes discards the whole result. The
        // caller's size check then fails.
        if (sscanf(out.c_str() + p, "0x%x,0x%x,0x%x,0x%x", &b[0], &b[1], &b[2], &b[3]) != 4) return {};
        // The bytes are little-endian, so 0x01,0x02,0x03,0x04 become the word 0x04030201.
        words.push_back(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
    }
    // A line llvm-mc rejects yields an error message instead of an encoding, so the counts differ.
    // The full output is reported and the caller receives an empty vector.
    if (words.size() != lines.size()) ADD_FAILURE() << out;
    return words.size() == lines.size() ? words : std::vector<uint32_t>{};
}

// LLVM's text of an instruction: tabs as spaces, no trailing comment.
std::string llvm_clean(std::string t) {
    // Cuts the trailing comment, such as llvm-mc's "// encoding: ..." after the instruction.
    size_t c = t.find("//");
    if (c != std::string::npos) t.resize(c);
    // Each tab becomes one space. "\tadd\tx0, x1, #3" becomes " add x0, x1, #3" before trimming,
    // which matches describe's single space after the mnemonic.
    for (char &ch : t)
        if (ch == '\t') ch = ' ';
    // Trims leading spaces and trailing spaces and newlines. A line of only blanks returns "",
    // which the callers skip.
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(" \n");
    return b == std::string::npos ? "" : t.substr(b, e - b + 1);
}

// The assembly texts in table order, shared by the decoder and the disassembler tests.
std::vector<std::string> case_texts() {
    std::vector<std::string> v;
    for (const DecodeCase &c : kDecodeCases) v.push_back(c.text);
    return v;
}

// Checks three things in one pass: the decoder's operation class for each llvm-mc encoding, that
// every case translates, and that the emitted C is accepted by the host compiler.
TEST(Decoder, EncodingClassesFromLlvmMcDecodeAndTranslate) {
    // Each test writes its scratch files under its own directory of the corpus output.
    std::string dir = std::string(VMR_CORPUS_OUT) + "/decoder";
    mkdir(dir.c_str(), 0755);
    std::vector<uint32_t> words = assemble(dir, case_texts());
    // Stops here when assemble returned nothing. Otherwise indexing kDecodeCases by i below could
    // run past a short vector.
    ASSERT_EQ(words.size(), sizeof kDecodeCases / sizeof kDecodeCases[0]);
    for (size_t i = 0; i < words.size(); i++) {
        // Only the operation class is checked here. Individual fields are spot-checked in
        // Decoder.FieldsOfAddressingForms.
        vt::Insn in = vt::decode(words[i], 0x1000);
        EXPECT_STREQ(vt::op_name(in.op), kDecodeCases[i].op) << kDecodeCases[i].text;
    }
    // Every case translates without falling back to vmr_unhandled, and the C compiles.
    vt::EmitStats stats;
    // All cases become one snippet, with word i at pc 4 * i. This is what lets each unhandled pc
    // index its case as u.pc / 4.
    std::string c = vt::emit_snippet(words, &stats);
    for (const vt::Unhandled &u : stats.unhandled)
        ADD_FAILURE() << "not translated: " << kDecodeCases[u.pc / 4].text << " (" << u.text << ")";
    write_text(dir + "/cases.c", c);
    // -fsyntax-only checks the C against the runtime headers without producing code. The output
    // must be empty, so a warning fails as well as an error.
    std::string cc = run_capture("cc -fsyntax-only -I" VMR_SOURCE_DIR "/runtime/include " + dir + "/cases.c 2>&1");
    EXPECT_EQ(cc, "");
}

// ---- the disassembler against LLVM ----

// Preferred aliases and operand forms that the translated cases above do not show, and
// instructions the translator leaves to vmr_unhandled.
const char *const kTextCases[] = {
    "orr w0, wzr, #0x55555555", "orr x1, xzr, #0xff00ff00ff00ff00", "mov w2, #0x70000", "movz x3, #0, lsl #16",
    "movn x4, #0x12, lsl #32", "movn w5, #0xffff", "movn w6, #0xffff, lsl #16", "mov sp, x7", "mov x8, sp",
    "add w9, wsp, #0", "cmn x10, #4, lsl #12", "tst x11, #0xf0", "uxtb w12, w13", "uxth w14, w15", "sxtb x16, w17",
    "sxth w18, w19", "lsr x20, x21, #7", "asr w22, w23, #31", "sbfx x24, x25, #3, #9", "ubfiz x26, x27, #60, #4",
    "bfxil w28, w29, #4, #8", "bfc x0, #8, #16", "bfc w1, #0, #3", "ror x2, x3, #0", "csetm x4, lt", "cinc w5, w6, ge",
    "cinv x7, x8, vs", "csneg w9, w10, w11, al", "negs x12, x13, lsl #2", "ngcs w14, w15", "mul x16, x17, x18",
    "smnegl x19, w20, w21", "umull x22, w23, w24", "umnegl x25, w26, w27", "smaddl x28, w29, w30, x0",
    "and w1, w2, w3, lsl #0", "orr x4, xzr, x5, lsl #2", "bics x6, x7, x8, asr #0", "eor w9, w10, w11, ror #31",
    "add x0, sp, x1", "add w2, wsp, w3, uxtw #1", "adds x4, sp, x5, uxtx #3", "sub x6, x7, w8, sxtw",
    "cmp x9, w10, uxtb #1", "add x11, x12, x13, uxtx #2", "add sp, x14, w15, uxtw", "lsr w16, w17, w18",
    "crc32ch w19, w20, w21", "rev w22, w23", "rev16 x24, x25", "ldr w26, [x27, w28, sxtw]",
    "ldrb w0, [x1, x2, lsl #0]", "ldrsb x3, [x4, x5, sxtx]", "ldrh w6, [x7, w8, uxtw #1]", "ldtr x9, [x10, #8]",
    "sttrb w11, [x12, #-3]", "ldursw x13, [x14, #-4]", "ldtrsh w15, [x16]", "prfm pstl2strm, [x17, #64]",
    "prfum plil3keep, [x18, #-1]", "prfm pldl2keep, [x19, x20, lsl #3]", "prfm #31, [x21]", "prfm pldl1keep, #-8",
    "ldr s22, #12", "stnp q0, q1, [x2, #-64]", "ldp s3, s4, [x5, #4]!", "stp w6, w7, [sp], #-8",
    "ldp x8, x9, [x10, #0]!", "ldlar x11, [x12]", "stllrb w13, [x14]", "casl w15, w16, [x17]", "caspl x0, x1, x2, x3, [x4]",
    "ldsetal x5, x6, [x7]", "stsmaxlh w8, [x9]", "ldumaxa w10, wzr, [x11]", "swpb w12, w13, [x14]",
    "braaz x15", "blrabz x16", "retab", "wfi", "sevl", "csdb", "esb", "pacibsp", "xpaclri", "hint #100",
    "dmb ishld", "dsb #12", "ssbb", "pssbb", "isb #3", "clrex #5", "mrs x0, ctr_el0", "mrs x1, dczid_el0",
    "mrs x2, cntvct_el0", "msr nzcv, x3", "mrs x4, s3_3_c15_c2_0", "msr daifset, #2", "msr daifclr, #15",
    "dc civac, x5", "dc cvau, x6", "sys #3, c7, c12, #2, x7", "brk #0",
    "fmov h0, #0.25", "fcmp h1, h2", "fccmp s3, s4, #15, al", "fcvtzs x5, h6", "scvtf h7, w8", "fmov w9, h10",
    "frintx d11, d12", "fnmul d13, d14, d15", "fcvtzu w16, s17, #32", "fmov s18, #31.0",
    "sqadd b0, b1, b2", "uqsub h3, h4, h5", "sqrshl s6, s7, s8", "cmhs d9, d10, d11", "fcmge s12, s13, s14",
    "facgt d15, d16, d17", "frecps s18, s19, s20", "frsqrts d21, d22, d23", "sqdmull s0, h1, h2",
    "sqdmlal d3, s4, s5", "sqdmull2 v6.4s, v7.8h, v8.8h", "raddhn2 v9.16b, v10.8h, v11.8h", "uabal2 v12.2d, v13.4s, v14.4s",
    "pmull v15.8h, v16.8b, v17.8b", "sysl x0, #1, c2, c3, #4", "ldg xzr, [x1, #-16]", "fcvtxn2 v20.4s, v21.2d",
    "fcvtxn s22, d23",
    "urecpe v24.4s, v25.4s", "frsqrte d26, d27", "frecpx s28, s29", "sqabs b30, b31", "usqadd v0.2d, v1.2d",
    "cmle d2, d3, #0", "fcmlt v4.2d, v5.2d, #0.0", "fcmle s6, s7, #0.0", "fcvtau x8, d9", "fcvtpu v10.2s, v11.2s",
    "frinta v12.4s, v13.4s", "frinti v14.2d, v15.2d", "fsqrt v16.2s, v17.2s", "sqxtun h18, s19",
    "uminv b20, v21.8b", "smaxv h22, v23.4h", "saddlv d24, v25.4s", "fmaxv s26, v27.4s", "fminnmv h28, v29.8h",
    "mov v0.b[15], w1", "mov v2.d[0], x3", "smov w4, v5.h[7]", "smov x6, v7.s[3]", "umov w8, v9.b[0]",
    "mov x10, v11.d[0]", "mov w12, v13.s[3]", "dup v14.2d, v15.d[1]", "mov b16, v17.b[15]", "mov h18, v19.h[0]",
    "movi v20.8h, #3, lsl #8", "mvni v21.2s, #255, msl #16", "bic v22.4s, #7, lsl #24", "orr v23.4h, #9",
    "movi v24.2d, #0", "movi v25.2d, #0xffffffffffffffff", "movi d26, #0x00ff00ff00ff00ff", "fmov v27.8h, #-1.0",
    "fmov v28.2s, #0.125", "ursra v0.2s, v1.2s, #32", "sqshlu v2.8b, v3.8b, #7", "uqshl d4, d5, #63",
    "sqshl b6, b7, #1", "sqrshrun2 v8.16b, v9.8h, #8", "uqshrn h10, s11, #3", "ucvtf v12.4h, v13.4h, #5",
    "fcvtzs h14, h15, #16", "sqdmlal2 v16.4s, v17.8h, v8.h[7]", "sqdmull s19, h20, v1.h[1]",
    "sqrdmlah v22.8h, v23.8h, v4.h[3]", "fmla h25, h26, v7.h[5]", "fmls v28.4s, v29.4s, v30.s[2]",
    "fmulx v0.8h, v1.8h, v2.h[7]", "mls v3.4h, v4.4h, v5.h[0]", "umlsl2 v6.2d, v7.4s, v8.s[3]",
    "faddp h9, v10.2h", "fmaxp d11, v12.2d", "fminnmp s13, v14.2s", "tbx v15.8b, { v16.16b, v17.16b, v18.16b, v19.16b }, v20.8b",
    "ext v21.8b, v22.8b, v23.8b, #7", "ld1 { v0.1d, v1.1d, v2.1d }, [x0], #24", "ld1 { v3.2s }, [sp], x1",
    "st3 { v4.4h, v5.4h, v6.4h }, [x2]", "ld4 { v30.2d, v31.2d, v0.2d, v1.2d }, [x3], #64",
    "ld3 { v4.s, v5.s, v6.s }[3], [x4], #12", "st4 { v7.d, v8.d, v9.d, v10.d }[1], [x5]", "ld2r { v11.1d, v12.1d }, [x6], #16",
    "ld3r { v13.8h, v14.8h, v15.8h }, [x7], x8", "st2 { v16.h, v17.h }[7], [x9], #4", "ld1 { v18.b }[0], [x10], x11",
};

// The disassembler's text must equal llvm-mc --disassemble for every decode case plus the extra
// alias and operand forms of kTextCases.
TEST(Disassembler, TextEqualsLlvmForEveryClass) {
    std::string dir = std::string(VMR_CORPUS_OUT) + "/disasm";
    mkdir(dir.c_str(), 0755);
    std::vector<std::string> lines = case_texts();
    // The decode cases come first, so lines, words and want share one index.
    lines.insert(lines.end(), std::begin(kTextCases), std::end(kTextCases));
    std::vector<uint32_t> words = assemble(dir, lines);
    ASSERT_EQ(words.size(), lines.size());
    std::string hex;
    // Writes each word as four bytes, lowest first, the form llvm-mc --disassemble reads.
    // 0x04030201 is written as "0x01 0x02 0x03 0x04".
    for (uint32_t w : words) {
        char b[32];
        snprintf(b, sizeof b, "0x%02x 0x%02x 0x%02x 0x%02x\n", w & 0xff, w >> 8 & 0xff, w >> 16 & 0xff, w >> 24);
        hex += b;
    }
    write_text(dir + "/words.txt", hex);
    // Disassembles the same words back. llvm-mc prints its preferred form, which can differ from
    // the text in lines, so want, not lines, is the reference.
    std::string out = run_capture(std::string(VMR_LLVM_MC) + " -triple=aarch64 -mattr=" VMR_LLVM_ATTRS " --disassemble " +
                                  dir + "/words.txt 2>&1");
    std::vector<std::string> want;
    // Splits the output into lines. A final line without a newline is still taken, because e is
    // set to the end.
    for (size_t p = 0, e; p < out.size(); p = e + 1) {
        e = out.find('\n', p);
        if (e == std::string::npos) e = out.size();
        std::string l = llvm_clean(out.substr(p, e - p));
        // Drops blank lines and the ".text" directive llvm-mc prints before the instructions,
        // leaving one entry per word.
        if (!l.empty() && l != ".text") want.push_back(l);
    }
    // A mismatch here means llvm-mc printed a warning or skipped a word, so pairing by index would
    // be wrong.
    ASSERT_EQ(want.size(), words.size()) << out;
    for (size_t i = 0; i < words.size(); i++) {
        // Both tools print PC-relative operands as offsets for these texts, so the chosen pc does
        // not change the comparison.
        vt::Insn in = vt::decode(words[i], 0x4000);
        std::string got = vt::describe(in);
        // The source text and the class name are shown so a failing row can be traced to its case.
        EXPECT_EQ(got, want[i]) << lines[i] << " (" << vt::op_name(in.op) << ")";
    }
    // A word the decoder does not allocate must print as ".inst 0x" and its eight hex digits.
    EXPECT_EQ(vt::describe(vt::decode(0xdeadbeef, 0)), ".inst 0xdeadbeef");
}

// One instruction of llvm-objdump's output.
struct ObjLine {
    // The address objdump printed in front of the instruction.
    uint64_t pc;
    // The instruction word assembled from objdump's four bytes, lowest first.
    uint32_t word;
    // objdump's instruction text after llvm_clean.
    std::string text;
};

// Runs llvm-objdump on an object and keeps only its instruction lines.
std::vector<ObjLine> objdump(const std::string &object) {
    // llvm-objdump is taken from the same directory as VMR_LLVM_MC. "/x/bin/llvm-mc" gives
    // "/x/bin/llvm-objdump".
    std::string tool = std::string(VMR_LLVM_MC).substr(0, std::string(VMR_LLVM_MC).rfind('/')) + "/llvm-objdump";
    // The same feature set as llvm-mc, so both tools agree on which words are allocated.
    std::string out = run_capture(tool + " -d --mattr=" VMR_LLVM_ATTRS " " + object);
    std::vector<ObjLine> lines;
    for (size_t p = 0, e; p < out.size(); p = e + 1) {
        e = out.find('\n', p);
        if (e == std::string::npos) e = out.size();
        std::string l = out.substr(p, e - p);
        unsigned long long addr;
        unsigned b[4];
        int n = 0;
        // Only lines of the form "address: b0 b1 b2 b3 text" give five conversions. Section
        // headers and symbol lines such as "... <name>:" fail at the colon. %n records where the
        // text starts after the bytes, and n is checked because %n is not stored when the match
        // stops early. "  10: 01 02 03 04 x" gives pc 0x10, word 0x04030201 and text "x".
        if (sscanf(l.c_str(), " %llx: %2x %2x %2x %2x %n", &addr, &b[0], &b[1], &b[2], &b[3], &n) == 5 && n)
            lines.push_back({addr, b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24, llvm_clean(l.substr(n))});
    }
    return lines;
}

// Compares describe() with objdump's text of the same word; false with a message on a
// difference. Deliberately simpler text is accepted: system register and SYS operation names
// outside a short table (the generic S<op0>_<op1>_C<n>_C<m>_<op2> and sys forms), and FCMLA left
// as .inst. objdump shows a PC-relative operand as the target address; we write the offset.
bool same_text(const ObjLine &l, std::string *msg) {
    // Decoded at objdump's address, because PC-relative targets depend on it.
    vt::Insn in = vt::decode(l.word, l.pc);
    std::string got = vt::describe(in), want = l.text;
    // rfind(x, 0) == 0 is a prefix test. ".inst" marks a word our decoder does not give a text
    // for.
    bool ours_inst = got.rfind(".inst", 0) == 0;
    // objdump's <unknown> must pair with our .inst. Any real text from us for such a word fails.
    if (want == "<unknown>") {
        if (ours_inst) return true;
        *msg = got + " is unallocated";
        return false;
    }
    // FCMLA left as .inst is accepted whatever objdump prints for it.
    if (ours_inst && want.rfind("fcmla", 0) == 0) return true;
    // Our generic S<op0>_<op1>_C<n>_C<m>_<op2> register form is accepted for any MRS and MSR,
    // whatever name LLVM gives the register.
    if ((in.op == vt::Op::MRS || in.op == vt::Op::MSR || in.op == vt::Op::MSR_IMM) && got.find(" S") != std::string::npos)
        return true;
    // Any text we print in the sys form is accepted without comparison.
    if (got.rfind("sys ", 0) == 0) return true;
    switch (in.op) {
    // For these classes objdump prints the target address, often followed by " <symbol+offset>".
    // The text is rewritten into our "#offset" form before comparing.
    case vt::Op::ADR: case vt::Op::ADRP: case vt::Op::B: case vt::Op::BL: case vt::Op::BCOND: case vt::Op::CBZ:
    case vt::Op::TBZ: case vt::Op::LDR_LIT: case vt::Op::PRFM: {
        size_t lt = want.find(" <");
        // Removes the symbol annotation, leaving the hex address as the last token.
        if (lt != std::string::npos) want.resize(lt);
        size_t sp = want.rfind(' ');
        // When the last token is not a hex address, such as prfm's register form "[x0]", the text
        // is compared unchanged.
        if (want.compare(sp + 1, 2, "0x")) break;
        uint64_t target = strtoull(want.c_str() + sp + 1, nullptr, 16);
        // ADRP counts from the 4 KiB page of its pc. At pc 0x2345 with target 0x3000 the base is
        // 0x2000, giving "#4096".
        uint64_t base = in.op == vt::Op::ADRP ? (l.pc & ~0xfffull) : l.pc;
        // The subtraction wraps and the signed cast gives backward offsets. Target 0x38 from pc
        // 0x40 becomes "#-8", and a bl at 0x40 to 0x48 becomes "#8".
        want = want.substr(0, sp + 1) + "#" + std::to_string((int64_t)(target - base));
        break;
    }
    default: break;
    }
    if (got == want) return true;
    char w[16];
    snprintf(w, sizeof w, "%08x", l.word);
    *msg = std::string(w) + " (" + vt::op_name(in.op) + "): llvm \"" + want + "\", ours \"" + got + "\"";
    return false;
}

// Random words of every class the decoder knows: equal text, or unallocated for both (LLVM's
// <unknown>, our .inst).
TEST(Disassembler, RandomWordsOfEveryClassMatchLlvmObjdump) {
    std::string dir = std::string(VMR_CORPUS_OUT) + "/disasm";
    mkdir(dir.c_str(), 0755);
    std::vector<uint32_t> words;
    // Words kept so far for each operation class, indexed by the enum value.
    int count[256] = {};
    uint64_t x = 0x2545f4914f6cdd1dull;
    for (int i = 0; i < 4000000; i++) {
        // A xorshift64 step with shifts 13, 7 and 17. The fixed seed makes the 4,000,000 draws,
        // and so any failure, repeat exactly.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // Uses bits 16 to 47 of the state as the instruction word.
        uint32_t w = (uint32_t)(x >> 16);
        vt::Insn in = vt::decode(w, 0);
        // Unknown words are skipped. Because of &&, count only grows for known classes. At most 40
        // words per class are kept, so rare classes are sampled without common ones filling the
        // file.
        if (in.op != vt::Op::UNKNOWN && count[(int)in.op]++ < 40) words.push_back(w);
    }
    std::string src;
    for (uint32_t w : words) {
        char b[32];
        // .inst emits the raw word, so llvm-mc takes unallocated words too and objdump can call
        // them <unknown>.
        snprintf(b, sizeof b, ".inst 0x%08x\n", w);
        src += b;
    }
    write_text(dir + "/random.s", src);
    // No -mattr is needed to place raw words. The result is not checked, because a missing object
    // shows up at the size check below.
    run_capture(std::string(VMR_LLVM_MC) + " -triple=aarch64 -filetype=obj " + dir + "/random.s -o " + dir + "/random.o");
    std::vector<ObjLine> lines = objdump(dir + "/random.o");
    // objdump must return one line per word. Otherwise words were skipped or split, and the
    // per-line comparison would be incomplete.
    ASSERT_EQ(lines.size(), words.size());
    for (const ObjLine &l : lines) {
        std::string msg;
        EXPECT_TRUE(same_text(l, &msg)) << msg;
    }
}

// Everything clang emitted for the corpus at every level, as real code mixes the classes.
TEST(Disassembler, CorpusLibrariesMatchLlvmObjdump) {
    for (const char *config : {"O0", "O2", "O3", "O2lse"}) {
        std::vector<ObjLine> lines = objdump(std::string(VMR_CORPUS_OUT) + "/corpus_" + config + ".so");
        // Over 10,000 instructions shows objdump ran and its lines were parsed. An empty list
        // would otherwise pass with no failures.
        EXPECT_GT(lines.size(), 10000u) << config;
        int failures = 0;
        for (const ObjLine &l : lines) {
            std::string msg;
            // Every failure is counted, but only the first 20 per level are reported. Because of
            // &&, failures++ runs only when same_text returns false.
            if (!same_text(l, &msg) && failures++ < 20) ADD_FAILURE() << config << ": " << msg;
        }
        // The total is reported once, so a level with more than 20 differences still shows its
        // full count.
        EXPECT_EQ(failures, 0) << config;
    }
}

// An instruction the translator leaves alone becomes a vmr_unhandled call with its disassembly.
TEST(Translate, UnhandledInstructionsCarryTheirDisassembly) {
    // fadd h0, h1, h2 (half-precision arithmetic), frecpe v3.4s, v4.4s, and an unallocated word
    const uint32_t words[] = {0x1ee22820, 0x4ea1d883, 0xdeadbeef};
    // What each word's vmr_unhandled call must carry: the disassembly, or ".inst" for the
    // unallocated word.
    const char *const texts[] = {"fadd h0, h1, h2", "frecpe v3.4s, v4.4s", ".inst 0xdeadbeef"};
    vt::EmitStats stats;
    // The words sit at pcs 0, 4 and 8 of the snippet.
    std::string c = vt::emit_snippet(std::vector<uint32_t>(std::begin(words), std::end(words)), &stats);
    ASSERT_EQ(stats.unhandled.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        // The unhandled list must keep snippet order, with pc 4 * i.
        EXPECT_EQ(stats.unhandled[i].pc, 4 * i);
        EXPECT_EQ(stats.unhandled[i].text, texts[i]);
        char call[96];
        // For i = 2 the expected line is vmr_unhandled(s, (B + 0x8ull), ".inst 0xdeadbeef");. The
        // address is written relative to B.
        snprintf(call, sizeof call, "vmr_unhandled(s, (B + 0x%zxull), \"%s\");", 4 * i, texts[i]);
        EXPECT_NE(c.find(call), std::string::npos) << call;
    }
}

// A snippet compiled as a module of one function at image offset 0 (table included), as the
// installer compiles a translated library; empty on a compiler error (reported).
std::string snippet_module(const std::string &dir, const std::string &name, const std::vector<uint32_t> &words) {
    // Builds a snippet's C, adds the exports the runtime looks up, and compiles it with the module
    // compiler.
    vt::EmitStats stats;
    std::string c = vt::emit_snippet(words, &stats);
    // EXPECT, not ASSERT, so the snippet still compiles and its text is shown when something was
    // left unhandled.
    EXPECT_TRUE(stats.unhandled.empty()) << c;
    // The exports make the snippet look like a translated library: a setter for vmr_image_base, a
    // count of 1, and a table whose single row maps offset 0 to g_0, the function of a snippet
    // that starts at offset 0.
    c += "__attribute__((visibility(\"default\"))) void vmr_set_image_base(uint64_t b) { vmr_image_base = b; }\n"
         "__attribute__((visibility(\"default\"))) const uint32_t vmr_function_count = 1;\n"
         "__attribute__((visibility(\"default\"))) const vmr_fn_row vmr_function_table[] = {{0, g_0}};\n";
    write_text(dir + "/" + name + ".c", c);
    std::string so = dir + "/" + name + ".so";
    // -w silences warnings, so out holds only errors. An empty out is the success condition.
    std::string out = run_capture(VMR_MODULE_CC " -O2 -fPIC -shared -w -I" VMR_SOURCE_DIR "/runtime/include " + dir +
                                  "/" + name + ".c -o " + so + " 2>&1");
    EXPECT_EQ(out, "");
    // The caller must stop on an empty path. run_snippet would otherwise try to load a missing
    // module.
    return out.empty() ? so : "";
}

// Calls the snippet module's function on a state in a child process with the crash handler
// installed; returns the wait status, the child's standard error in *log, the final state in *out.
int run_snippet(const std::string &so, const vmr_cpu &in, vmr_cpu *out, std::string *log) {
    // Standard error and the final state reach the parent through these two files next to the
    // module.
    std::string log_path = so + ".log", state_path = so + ".state";
    // The snippet runs in a child, so an illegal-instruction trap or a fatal runtime exit ends
    // only that process and shows up as its wait status.
    pid_t pid = fork();
    if (pid == 0) {
        // The log is truncated on each run, so its text comes from this child only.
        int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        // The module is loaded through the runtime before the crash handler is installed and
        // before the table is looked up.
        rt_load_game_dll(so.c_str());
        rt_install_crash_handler();
        const vmr_fn_row *table = (const vmr_fn_row *)dlsym(dlopen(so.c_str(), RTLD_NOW), "vmr_function_table");
        vmr_cpu *st = rt_thread_current();  // the state the crash handler reads
        // Only the general and vector registers come from in. The other fields of the state are
        // whatever the runtime's current thread state holds.
        memcpy(st->x, in.x, sizeof in.x);
        memcpy(st->v, in.v, sizeof in.v);
        // Calls the snippet's single function, row 0 of its table, on the thread state with 0 as
        // its second argument.
        table[0].fn(st, 0);
        // Reached only when the function returns. A child that traps or exits fatally never writes
        // the state file, which is why callers unlink stale state first.
        FILE *f = fopen(state_path.c_str(), "wb");
        fwrite(st, sizeof *st, 1, f);
        fclose(f);
        // _exit skips atexit handlers and stdio flushing in the forked copy of the test process.
        _exit(0);
    }
    int status = 0;
    // status is the raw wait status. Callers decode it with WIFEXITED and WEXITSTATUS.
    waitpid(pid, &status, 0);
    *log = read_file(log_path);
    std::string bytes = read_file(state_path);
    // The state is taken only when it has exactly the size of vmr_cpu. Otherwise out keeps the
    // caller's zeroed value.
    if (bytes.size() == sizeof *out) memcpy(out, bytes.data(), sizeof *out);
    return status;
}

// UDF is the guest's illegal-instruction trap: the translated code takes the host's, which the
// crash handler reports, with the registers written back to the state first.
TEST(Translate, UndefinedInstructionTakesTheIllegalInstructionTrap) {
    // Each translation test writes to its own directory so their modules do not overwrite one
    // another.
    std::string dir = std::string(VMR_CORPUS_OUT) + "/udf";
    mkdir(dir.c_str(), 0755);
    // mov x30, #0x1234; udf #57; mov x0, #1; ret
    std::string so = snippet_module(dir, "udf", {0xd282469e, 0x00000039, 0xd2800020, 0xd65f03c0});
    // An empty path means the module did not compile. The compiler's output has already been
    // reported.
    ASSERT_FALSE(so.empty());
    vmr_cpu in = {}, out = {};
    std::string log;
    // Removes a state file left by an earlier run. It could otherwise be read as if this trapped
    // run had finished.
    unlink((so + ".state").c_str());
    int status = run_snippet(so, in, &out, &log);
    // Signal 4 is SIGILL on Linux. The crash handler ends the child with exit status 4, matching
    // the "signal 4" in its log.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status << "\n" << log;
    EXPECT_NE(log.find("CRASH: signal 4"), std::string::npos) << log;
    EXPECT_NE(log.find("in translated function"), std::string::npos) << log;
    EXPECT_NE(log.find("guest lr "), std::string::npos) << log;
    // The first instruction put 0x1234 in x30. Seeing it in the log shows x30 reached the state
    // before the trap.
    EXPECT_NE(log.find("1234"), std::string::npos) << "x30 not written back before the trap\n" << log;
}

// The guarded control stack is not enabled: its push, pop and switch instructions do nothing, and
// the pops leave their register as it was (code reads a popped value only where a feature test
// said the stack is on).
TEST(Translate, GuardedControlStackInstructionsDoNothingWhileItIsDisabled) {
    // The guarded-control-stack snippet gets its own output directory.
    std::string dir = std::string(VMR_CORPUS_OUT) + "/gcs";
    mkdir(dir.c_str(), 0755);
    // gcspushm x0; gcsss1 x1; gcspopm x8; gcsss2 x9; add x0, x8, x9; ret
    std::string so =
        snippet_module(dir, "gcs", {0xd50b7700, 0xd50b7741, 0xd52b7728, 0xd52b7769, 0x8b090100, 0xd65f03c0});
    ASSERT_FALSE(so.empty());
    vmr_cpu in = {}, out = {};
    // Starting values: x0 11, x1 22, x8 5, x9 700. The pops must leave x8 and x9 as they are.
    in.x[0] = 11, in.x[1] = 22, in.x[8] = 5, in.x[9] = 700;
    std::string log;
    int status = run_snippet(so, in, &out, &log);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
    // x0 = x8 + x9 = 5 + 700 = 705 only when neither pop changed its register.
    EXPECT_EQ(out.x[0], 705u);
    // x1 is still 22, so gcsss1 did not write its register.
    EXPECT_EQ(out.x[1], 22u);
}

// An indirect branch whose target the analysis cannot know (loaded through a pointer argument)
// goes to the safety net: a code reference inside the function continues there, anything else
// leaves through vmr_call_indirect. Only a branch that is no tail call counts as a miss.
TEST(Translate, UnresolvedIndirectBranchesGoToTheSafetyNet) {
    // The instruction words are named for what they do. The case rows below combine them into
    // short functions whose br target is loaded from memory.
    const uint32_t kSubSp = 0xd10043ff, kLdr = 0xf9400001, kBr = 0xd61f0020, kMov1 = 0xd2800020, kRet = 0xd65f03c0;
    // One shape of function around the unresolved br, with the outcomes expected for it.
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        // Offsets passed to emit_snippet as code references. In "in a frame", 12 is the mov after
        // the br; in "tail call" it is 8.
        std::set<uint64_t> refs;
        // The br is at offset 8 in both framed cases, so {8} is reported. The frameless "tail
        // call" counts as a tail call and reports nothing.
        std::vector<uint64_t> missed;  // branches counted as needing the net
        const char *label_case;        // the net's goto for the code reference, if any
    } cases[] = {
        {"in a frame", {kSubSp, kLdr, kBr, kMov1, kRet}, {12}, {8}, "case 0xcull: goto L_c;"},
        {"tail call", {kLdr, kBr, kMov1, kRet}, {8}, {}, "case 0x8ull: goto L_8;"},
        {"no code references", {kSubSp, kLdr, kBr, kRet}, {}, {8}, nullptr},
    };
    std::string dir = std::string(VMR_CORPUS_OUT) + "/net";
    mkdir(dir.c_str(), 0755);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        vt::EmitStats stats;
        // The third argument gives the code references the safety net may continue at.
        std::string c = vt::emit_snippet(k.words, &stats, k.refs);
        EXPECT_EQ(stats.net_branches, k.missed);
        // The br's target is loaded, so no jump table can be recognised.
        EXPECT_EQ(stats.jump_tables, 0u);
        // In every shape the br reaches the net with its register, x1, as the target.
        EXPECT_NE(c.find("net_t = x1; goto L_net_;"), std::string::npos) << c;
        // An unmatched target leaves through vmr_call_indirect after the registers are spilled.
        EXPECT_NE(c.find("default: { SPILL; vmr_call_indirect(s, net_t); return; }"), std::string::npos) << c;
        if (k.label_case) {
            EXPECT_NE(c.find(k.label_case), std::string::npos) << c;
        }
        // net.c is overwritten for each case, and each version must pass the syntax check on its
        // own.
        write_text(dir + "/net.c", c);
        EXPECT_EQ(run_capture("cc -fsyntax-only -I" VMR_SOURCE_DIR "/runtime/include " + dir + "/net.c 2>&1"), "");
    }
}

// The unwinders' final jumps to a landing pad, recognised by their shape: libgcc's
// __builtin_eh_return epilogue (Debian's, and the NDK's with a constant adjustment after it),
// which returns normally when its distance register is 0, and LLVM libunwind's register restore
// (the words of __libunwind_Registers_arm64_jumpto from an NDK-built libjsc.so). Each jump reaches
// vmr_eh_resume with the landing pad in x30 and its sp in sp: with no exception frame record the
// runtime names both. Returns that only look alike stay returns.
uint64_t s_unwind_context[66];  // libunwind's arm64 registers: x0-x28, fp, lr, sp (248), pc (256), d0-d31

TEST(Translate, UnwinderJumpsToALandingPadGoThroughTheRuntime) {
    // The word names describe the instructions of the unwinder epilogues. The row sequences below
    // follow the shapes described above.
    const uint32_t kMovSpX5 = 0x910000bf, kLdpX29X30 = 0xa940781d, kAddSp40 = 0x910103ff, kAddSpX4 = 0x8b2463ff,
                   kMovX16Sp = 0x910003f0, kAddSp3600 = 0x913843ff, kRet = 0xd65f03c0;
    // The register-restore sequence of LLVM libunwind, as given in the comment above.
    const std::vector<uint32_t> jumpto = {
        0xa9410c02, 0xa9421404, 0xa9431c06, 0xa9442408, 0xa9452c0a, 0xa946340c, 0xa9473c0e, 0xa9494c12, 0xa94a5414,
        0xa94b5c16, 0xa94c6418, 0xa94d6c1a, 0xa94e741c, 0xf940801e, 0x6d510400, 0x6d520c02, 0x6d531404, 0x6d541c06,
        0x6d552408, 0x6d562c0a, 0x6d57340c, 0x6d583c0e, 0x6d594410, 0x6d5a4c12, 0x6d5b5414, 0x6d5c5c16, 0x6d5d6418,
        0x6d5e6c1a, 0x6d5f741c, 0xfd41001e, 0xfd41041f, 0xf9407c10, 0xa9400400, 0x9100021f, kRet};
    // One epilogue or look-alike, and what it must produce.
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        // How many unwinder jumps the translator must report: 1 for the real shapes, 0 for the
        // look-alikes.
        size_t resumes;
        // The distance register. With 0 the libgcc shapes return normally; with any other value
        // the return goes to the landing pad.
        uint64_t x4;
        const char *fatal;  // the runtime's message, or null for a normal return
        uint64_t sp;        // sp after a normal return
    } cases[] = {
        {"libgcc, normal return", {kMovSpX5, kLdpX29X30, kAddSp40, kAddSpX4, kRet}, 1, 0, nullptr, 0x10040},
        {"libgcc, landing pad", {kMovSpX5, kLdpX29X30, kAddSp40, kAddSpX4, kRet}, 1, 0x100,
         "FATAL: exception: no active frame for landing pad 0x4321 (outside image) (sp 0x10140)", 0},
        {"NDK libgcc, normal return", {kMovSpX5, kLdpX29X30, kMovX16Sp, kAddSpX4, kAddSp3600, kRet}, 1, 0, nullptr,
         0x10e10},
        {"NDK libgcc, landing pad", {kMovSpX5, kLdpX29X30, kMovX16Sp, kAddSpX4, kAddSp3600, kRet}, 1, 0x20,
         "FATAL: exception: no active frame for landing pad 0x4321 (outside image) (sp 0x10e30)", 0},
        {"libunwind", jumpto, 1, 0, "FATAL: exception: no active frame for landing pad 0x5678 (outside image) (sp 0x20000)", 0},
        // Not unwinder jumps: sp from the frame pointer; no x30 from memory; a call in between;
        // another instruction between the sp change and the return; a return that a branch
        // reaches without the sp change.
        {"frame pointer", {kLdpX29X30, 0x910003bf, kRet}, 0, 0, nullptr, 0},
        {"no x30 load", {0x9100011f, kRet}, 0, 0, nullptr, 0},
        {"call between", {kLdpX29X30, 0x94000010, kAddSpX4, kRet}, 0, 0, nullptr, 0},
        {"instruction between", {kLdpX29X30, kAddSpX4, 0x91000421, kRet}, 0, 0, nullptr, 0},
        {"branch to the return", {0xb4000061 /* cbz x1, ret */, kLdpX29X30, kAddSpX4, kRet}, 0, 0, nullptr, 0},
    };
    std::string dir = std::string(VMR_CORPUS_OUT) + "/eh_resume";
    mkdir(dir.c_str(), 0755);
    // The libgcc shapes load x29 and x30 from the first two slots. The landing pad is therefore
    // 0x4321.
    s_unwind_context[0] = 0x7000;  // ldp x29, x30, [x0] reads x29 and x30 from here
    s_unwind_context[1] = 0x4321;
    // Slot 31 is libunwind's saved sp and slot 32 its saved pc, per the layout given with
    // s_unwind_context.
    s_unwind_context[31] = 0x20000;  // libunwind's sp
    s_unwind_context[32] = 0x5678;   // libunwind's pc, which goes to x30
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        vt::EmitStats stats;
        std::string c = vt::emit_snippet(k.words, &stats);
        // The count in stats and the presence of vmr_eh_resume in the C must agree. Look-alikes
        // must have neither.
        EXPECT_EQ(stats.eh_resumes, k.resumes) << c;
        EXPECT_EQ(c.find("vmr_eh_resume") != std::string::npos, k.resumes > 0) << c;
        // Look-alikes are only checked in the emitted text and are not run.
        if (!k.resumes) continue;
        std::string so = snippet_module(dir, "resume", k.words);
        ASSERT_FALSE(so.empty());
        vmr_cpu in = {}, out = {};
        // x0 points at the host array, so the snippet's loads through x0 read the context set
        // above.
        in.x[0] = (uint64_t)(uintptr_t)s_unwind_context;
        in.x[4] = k.x4;
        // The libgcc shapes take sp from x5. With x4 = 0 this gives 0x10040 after the plain
        // epilogue and 0x10e10 after the NDK one.
        in.x[5] = 0x10000;
        std::string log;
        unlink((so + ".state").c_str());
        // For the landing-pad rows the sp in the message adds x4: 0x10040 + 0x100 = 0x10140 and
        // 0x10e10 + 0x20 = 0x10e30.
        int status = run_snippet(so, in, &out, &log);
        if (k.fatal) {
            // A fatal runtime message ends the child with exit status 3. A trap would show up as a
            // different status.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << log;
            EXPECT_NE(log.find(k.fatal), std::string::npos) << log;
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
            // After a normal return only sp is checked, against the value worked out from x5 and
            // the epilogue.
            EXPECT_EQ(out.sp, k.sp);
        }
    }
}

// Scalable vector instructions are undefined on a processor without the extension: the trap,
// like UDF (libgcc's unwinder reads the vector length with CNTD for scalable-vector frames only).
TEST(Translate, ScalableVectorInstructionsTakeTheIllegalInstructionTrap) {
    // The scalable-vector case needs only the emitted C, so no module is built or run.
    vt::EmitStats stats;
    std::string c = vt::emit_snippet({0x04e0e3e0, 0xd65f03c0}, &stats);  // cntd x0; ret
    // The trap counts as translated, not as unhandled.
    EXPECT_TRUE(stats.unhandled.empty());
    // One trap is counted, for the cntd.
    EXPECT_EQ(stats.traps, 1u);
    // SPILL_ALL comes before VMR_UDF so the registers are in the state when the trap is reported,
    // as in the UDF test.
    EXPECT_NE(c.find("SPILL_ALL; VMR_UDF();"), std::string::npos) << c;
}

// Checks decoded fields directly rather than through their text.
TEST(Decoder, FieldsOfAddressingForms) {
    // Spot checks of decoded fields that the emitter relies on.
    vt::Insn in = vt::decode(0xa9bf7bfd, 0x100);  // stp x29, x30, [sp, #-16]!
    EXPECT_EQ(in.op, vt::Op::LDST_PAIR);
    // Pre-index writeback, with the -16 offset in imm.
    EXPECT_EQ(in.wb, vt::WB_PRE);
    EXPECT_EQ(in.imm, -16);
    EXPECT_EQ(in.rd, 29);
    // In a pair, rd holds the first register and ra the second.
    EXPECT_EQ(in.ra, 30);
    in = vt::decode(0x90000010 | (1u << 29), 0x2345);  // adrp x16, #+0x1000 from page 0x2000
    EXPECT_EQ(in.op, vt::Op::ADRP);
    // ADRP's target is the page of the pc plus the offset: 0x2000 + 0x1000 = 0x3000. The low bits
    // of pc 0x2345 are dropped.
    EXPECT_EQ(in.target, 0x3000u);
    in = vt::decode(0x94000002, 0x40);  // bl #8
    EXPECT_EQ(in.op, vt::Op::BL);
    // bl's target is pc plus offset: 0x40 + 8 = 0x48.
    EXPECT_EQ(in.target, 0x48u);
    in = vt::decode(0x92400c20, 0);  // and x0, x1, #0xf
    // A logical immediate is stored expanded: the decoded mask is 0xf.
    EXPECT_EQ(in.imm, 0xf);
    in = vt::decode(0xdeadbeef, 0);  // not an instruction
    // An unallocated word decodes as UNKNOWN, which the random test uses to skip words.
    EXPECT_EQ(in.op, vt::Op::UNKNOWN);
}


// ---- hooks ----

TEST(Hooks, HookedFunctionsCallTheirHookAndSkipReplacesTheBody) {
    // The hooks test writes its hooks file and the translator's output under its own directory.
    std::string dir = std::string(VMR_CORPUS_OUT) + "/hooks";
    mkdir(dir.c_str(), 0755);
    FILE *f = fopen((dir + "/hooks.txt").c_str(), "wb");
    ASSERT_TRUE(f);
    // A stripped library's function goes by its image offset.
    vt::Elf corpus;
    std::string error;
    ASSERT_TRUE(vt::elf_load(VMR_CORPUS_OUT "/corpus_O2.so", &corpus, &error)) << error;
    uint64_t test_ints = 0;
    for (const vt::Symbol &sym : corpus.dynsyms)
        if (sym.defined && sym.name == "test_ints") test_ints = sym.value;
    ASSERT_NE(test_ints, 0u);
    // The hooks file mixes entries: a comment line, "fib skip", a name with extra spaces and a
    // trailing comment, an unknown name, test_ints by its hex offset, and test_ints + 2, which is
    // not a function start. %#llx writes offsets as 0x-prefixed hex.
    fprintf(f, "# test hooks\nfib skip\nack   vmr_hook_level_change  # static function\nnot_there map_zoom\n"
               "%#llx map_zoom\n%#llx map_zoom\n", (unsigned long long)test_ints, (unsigned long long)test_ints + 2);
    fclose(f);
    // The translator writes its part files into dir. 2>&1 collects its warnings into out.
    std::string out = run_capture(std::string(VMR_TRANSLATOR) + " --hooks " + dir + "/hooks.txt " VMR_CORPUS_OUT
                                  "/corpus_O2.so " + dir + " 2>&1");
    EXPECT_NE(out.find("hooked function not_there not found"), std::string::npos) << out;
    // The checks below expect fib, ack and test_ints in the first part file.
    std::string c = read_file(dir + "/vmr_part_000.c");
    size_t fib = c.find("/* fib */"), cls = c.find("/* ack */");
    ASSERT_NE(fib, std::string::npos);
    ASSERT_NE(cls, std::string::npos);
    // fib's body runs from its marker to the first line that is a lone closing brace.
    std::string fib_body = c.substr(fib, c.find("\n}\n", fib) - fib);
    // With skip, the hook's result goes to x0 as a 32-bit value and the function returns at once.
    EXPECT_NE(fib_body.find("s->x[0] = (uint32_t)vmr_hook_skip(s);\n    return;"), std::string::npos) << fib_body;
    // No goto shows the original body was dropped rather than kept after the hook.
    EXPECT_EQ(fib_body.find("goto"), std::string::npos);
    // A fixed 400-character window after the marker. The hook call must appear near the start of
    // ack.
    std::string cls_body = c.substr(cls, 400);
    EXPECT_NE(cls_body.find("vmr_hook_level_change(s);"), std::string::npos) << cls_body;
    size_t ints = c.find("/* test_ints */");
    ASSERT_NE(ints, std::string::npos);
    EXPECT_NE(c.substr(ints, 400).find("vmr_hook_map_zoom(s);"), std::string::npos) << c.substr(ints, 400);
    char missing[64];
    // The same %#llx form as in the hooks file, so the message names the offset as written.
    snprintf(missing, sizeof missing, "hooked function %#llx not found", (unsigned long long)test_ints + 2);
    EXPECT_NE(out.find(missing), std::string::npos) << out;

    f = fopen((dir + "/bad.txt").c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("fib no_such_hook\n", f);
    fclose(f);
    // echo status=$? appends the translator's exit status to the captured output.
    out = run_capture(std::string(VMR_TRANSLATOR) + " --hooks " + dir + "/bad.txt " VMR_CORPUS_OUT "/corpus_O2.so " +
                      dir + " 2>&1; echo status=$?");
    EXPECT_NE(out.find("unknown hook no_such_hook"), std::string::npos) << out;
    // An unknown hook name is an error with status 1, not a warning like an unknown function.
    EXPECT_NE(out.find("status=1"), std::string::npos) << out;
}

// ---- part files ----

// A part file declares the translated functions its code names, found as whole words g_<hex>
// that are entries of the program; nothing else becomes a declaration.
TEST(Parts, DeclarationsAreTheFunctionsTheCodeNames) {
    // Four one-instruction functions, at 0, 0x10, 0x2abc and the largest 64-bit address, so
    // "g_ffffffffffffffff" names a real entry.
    vt::Program prog;
    for (uint64_t begin : {0x0ull, 0x10ull, 0x2abcull, 0xffffffffffffffffull}) {
        vt::Function f;
        f.begin = begin;
        f.end = begin + 4;
        prog.funcs.push_back(f);
    }
    // The code text given to emit_declarations and the names it must declare, in the listed order.
    struct Case {
        const char *code;
        std::vector<const char *> declared;
    } cases[] = {
        {"g_10(s, B + 0x10ull);", {"g_10"}},
        {"g_10", {"g_10"}},                               // at the very end of the text
        {"g_0", {"g_0"}},                                 // the shortest name, the whole text
        {"g_10x", {}},
        {"g_0(s, 0); g_2abc(s, 1); g_10(s, 2); g_0(s, 3);", {"g_0", "g_10", "g_2abc"}},
        {"{ SPILL; g_2abc(s, x); }", {"g_2abc"}},
        {"xg_10(s); g_10x(s); g_10_(s); g_1(s); g_(s); G_10(s);", {}},  // not whole words, or no function
        {"g_ffffffffffffffff(s, 0);", {"g_ffffffffffffffff"}},
        {"g_1ffffffffffffffff(s, 0);", {}},               // seventeen digits
        {"g_2ABC(s, 0);", {}},                            // names are lower-case hex
        {"", {}},
    };
    for (const Case &k : cases) {
        std::string want;
        // The expected text is one VMR_HIDDEN declaration per name. Duplicates such as g_0 twice
        // in one case appear once.
        for (const char *name : k.declared) want += std::string("VMR_HIDDEN void ") + name + "(vmr_cpu *s, uint64_t ea);\n";
        // The whole output is compared, so a stray extra declaration fails as well as a missing
        // one.
        EXPECT_EQ(vt::emit_declarations(prog, k.code), want) << k.code;
    }
}

// Each part file of a library cut into many parts compiles on its own with implicit declarations
// an error (the installer's flags hide the warning), and the parts link into one module: a
// function named but not declared, or declared but defined nowhere, fails here.
TEST(Parts, EveryPartCompilesAloneAndTheModuleLinks) {
    // The parts test uses a fresh directory each time.
    std::string dir = std::string(VMR_CORPUS_OUT) + "/parts";
    // Clearing the directory keeps part files from an earlier run out of the ls below.
    ASSERT_EQ(shell_run("rm -rf " + dir + " && mkdir -p " + dir).status, 0);
    // --split 1500 cuts the corpus library into many part files.
    ShellRun tr = shell_run(std::string(VMR_TRANSLATOR) + " --split 1500 " VMR_CORPUS_OUT "/corpus_O2.so " + dir + " 2>&1");
    ASSERT_EQ(tr.status, 0) << tr.output;
    ShellRun list = shell_run("cd " + dir + " && ls vmr_part_*.c vmr_table.c");
    std::vector<std::string> files;
    // One file name per line of ls's output.
    for (size_t at = 0, nl; (nl = list.output.find('\n', at)) != std::string::npos; at = nl + 1)
        files.push_back(list.output.substr(at, nl - at));
    // More than 8 files shows the library was really cut into many parts.
    ASSERT_GT(files.size(), 8u) << list.output;
    // Each part must carry its own declarations. The shared header holds none of the translated
    // function signatures.
    EXPECT_EQ(read_file(dir + "/vmr_module.h").find("(vmr_cpu *s, uint64_t ea);"), std::string::npos)
        << "the shared header declares translated functions";
    // The compiler takes each file as a translation unit of its own.
    ShellRun cc = shell_run("cd " + dir + " && " VMR_MODULE_CC " -O0 -fPIC -shared -Werror=implicit-function-declaration "
                            "-I" VMR_SOURCE_DIR "/runtime/include vmr_part_*.c vmr_table.c -o module.so 2>&1");
    EXPECT_EQ(cc.status, 0) << cc.output;
}

// Bad input must end with exit status 1, not a crash.
TEST(Translate, BadInputIsAnErrorNotACrash) {
    std::string dir = std::string(VMR_CORPUS_OUT) + "/bad_input";
    mkdir(dir.c_str(), 0755);
    // A truncated copy of a real library, and a file that is not ELF at all.
    std::string lib = read_file(VMR_CORPUS_OUT "/corpus_O2.so");
    // The library must be longer than 4096 bytes so a 3000-byte prefix really cuts it off.
    ASSERT_GT(lib.size(), 4096u);
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {{"truncated.so", lib.substr(0, 3000)}, {"text.so", std::string(200, 'x')}, {"empty.so", ""}};
    for (const Case &k : cases) {
        FILE *f = fopen((dir + "/" + k.name).c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(k.bytes.data(), 1, k.bytes.size(), f);
        fclose(f);
        // echo status=$? records the exit status. A crash would show as 128 plus the signal
        // instead of 1.
        std::string out = run_capture(std::string(VMR_TRANSLATOR) + " " + dir + "/" + k.name + " " + dir +
                                      " 2>&1; echo status=$?");
        EXPECT_NE(out.find("status=1"), std::string::npos) << k.name << ": " << out;
    }
}


// ---- function discovery ----

TEST(Discovery, StrippedLibraryStillYieldsEveryFunction) {
    // The same library with and without its symbols. The full one gives the reference for what
    // discovery must find in the stripped one.
    vt::Elf full, stripped;
    std::string error;
    ASSERT_TRUE(vt::elf_load(VMR_CORPUS_OUT "/hidden_O2.so", &full, &error)) << error;
    ASSERT_TRUE(vt::elf_load(VMR_CORPUS_OUT "/hidden_O2_stripped.so", &stripped, &error)) << error;
    // Confirms the stripped library really has no symbols, so discovery cannot use them.
    ASSERT_TRUE(stripped.symbols.empty());
    vt::Program prog;
    vt::DiscoverStats stats;
    vt::discover(stripped, &prog, &stats);
    // At least some functions must come from .eh_frame entries.
    EXPECT_GT(stats.from_fde, 0u);
    size_t checked = 0;
    for (const vt::Symbol &sym : full.symbols) {
        // Only sized, defined symbols of type 2 (STT_FUNC in ELF) are checked.
        if (sym.type != 2 || !sym.defined || !sym.size) continue;
        checked++;
        // prog.entry gives the index of the function starting at that address, or a negative
        // value.
        int e = prog.entry(sym.value);
        EXPECT_GE(e, 0) << sym.name << " at " << std::hex << sym.value << " not found";
        if (e >= 0) {
            // The discovered function must reach at least to the symbol's end. It may be longer,
            // but not cut short.
            EXPECT_GE(prog.funcs[e].end, sym.value + sym.size) << sym.name << " cut short";
        }
    }
    // More than 20 functions checked, so the loop did not pass by skipping everything.
    EXPECT_GT(checked, 20u);
}

// Landing pads come from the .eh_frame entries' LSDA pointers and the call-site tables in
// .gcc_except_table: each distinct pad once, inside its function, for functions with a try
// block or a destructor to run; none for the others.
TEST(Discovery, LandingPadsFromTheCallSiteTables) {
    // Functions of the landing_pads corpus and how many distinct pads each must have.
    struct Case {
        const char *fn;
        size_t pads;
    } cases[] = {{"eh_none", 0}, {"eh_catch", 1}, {"eh_cleanup", 1}, {"eh_two", 2}};
    for (const char *level : {"O0", "O2"}) {
        SCOPED_TRACE(level);
        std::string path = std::string(VMR_CORPUS_OUT) + "/landing_pads_" + level + ".so";
        vt::Elf elf;
        std::string error;
        ASSERT_TRUE(vt::elf_load(path, &elf, &error)) << error;
        for (const Case &k : cases) {
            SCOPED_TRACE(k.fn);
            const vt::Symbol *sym = nullptr;
            for (const vt::Symbol &s : elf.dynsyms)
                if (s.defined && s.name == k.fn) sym = &s;
            ASSERT_TRUE(sym);
            // landing_pads is keyed by function start. A missing key counts as zero pads.
            auto it = elf.landing_pads.find(sym->value);
            ASSERT_EQ(it == elf.landing_pads.end() ? 0 : it->second.size(), k.pads);
            if (!k.pads) continue;
            for (uint64_t pad : it->second) {
                // A pad lies strictly after the function start, before its end, and on an
                // instruction boundary.
                EXPECT_GT(pad, sym->value);
                EXPECT_LT(pad, sym->value + sym->size);
                EXPECT_EQ(pad % 4, 0u);
            }
        }
        // Damaged tables (every byte of .gcc_except_table 0xff: encodings the reader refuses; or
        // garbage after the header) are read without going outside the image and cost nothing
        // but their own landing pads.
        const vt::Section *table = elf.section(".gcc_except_table");
        ASSERT_TRUE(table);
        std::string bytes = read_file(path);
        for (int damage = 0; damage < 2; damage++) {
            std::string copy = bytes;
            // Damage 0 fills the section with 0xff. Damage 1 keeps the first three bytes and fills
            // the rest with 0x7f.
            for (uint64_t i = 0; i < table->size; i++)
                copy[table->offset + i] = damage == 0 ? '\xff' : (i < 3 ? copy[table->offset + i] : '\x7f');
            std::string damaged = std::string(VMR_CORPUS_OUT) + "/landing_pads_damaged.so";
            write_text(damaged, copy);
            vt::Elf bad;
            ASSERT_TRUE(vt::elf_load(damaged, &bad, &error)) << error;
            // The frame entries must all still be read, so the damage costs only landing pads.
            EXPECT_EQ(bad.fdes.size(), elf.fdes.size());
            if (damage == 0) {
                // With every byte 0xff no table can be read, so no pads remain. Damage 1 is only
                // required to load.
                EXPECT_TRUE(bad.landing_pads.empty());
            }
        }
    }
}

}  // namespace

namespace {

// ---- C++ exceptions ----

// The C++ exceptions program (tests/corpus/cxx_eh.cpp, the GNU C++ runtime and unwinder linked
// in) at one level: its table of cases prints what qemu prints; an exception nobody catches ends
// the run through std::terminate with the runtime's text and abort's fatal error; a throw out of a
// comparator that the host's qsort calls cannot cross the host's frames, so the unwinder finds no
// handler and the run ends the same way, where under qemu qsort's caller catches it.
class CxxExceptions : public ::testing::TestWithParam<const char *> {};

// The exit status, the standard output and the standard error of one C++ exceptions run.
struct EhRun {
    int status;
    std::string out, err;
};

EhRun run_eh_entry(const std::string &config, const char *name) {
    std::string base = std::string(VMR_CORPUS_OUT) + "/cxx_eh_" + config;
    std::string dir = base + "_run";
    mkdir(dir.c_str(), 0755);
    std::string err = dir + "/" + name + ".err";
    const char *names[] = {name};
    // The hook passed to run_guest_programs points descriptor 2 at the .err file, and err is
    // captured by reference. The descriptor is closed once duplicated.
    int status = run_guest_programs(base + "_module.so", base + ".so", dir, names, 1, "test_", [&] {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    });
    // status is the wait status from run_guest_programs. out is the program's .out file.
    return {status, read_file(dir + "/" + name + ".out"), read_file(err)};
}

// Runs the same entry under qemu. The result keeps the shell's exit code rather than a wait
// status.
EhRun run_eh_oracle(const std::string &config, const char *name) {
    std::string dir = std::string(VMR_CORPUS_OUT) + "/cxx_eh_" + config + "_run";
    mkdir(dir.c_str(), 0755);
    std::string err = dir + "/" + name + ".qemu.err";
    // sh -c sends qemu's standard error to a file and appends "status=$?", so the exit code is
    // recovered from the captured output.
    ShellRun r = shell_run(std::string("sh -c '") + VMR_QEMU_AARCH64 + " -cpu max " + VMR_CORPUS_OUT + "/cxx_eh_oracle_" +
                           config + " " + name + " 2>" + err + "; echo \"status=$?\"'");
    // The last "status=" is taken, so program output that happens to contain the word does not
    // confuse the split.
    size_t at = r.output.rfind("status=");
    EhRun run{-1, r.output, read_file(err)};
    if (at != std::string::npos) {
        // For "before the throw\nstatus=134\n" the status is 134 and out becomes "before the
        // throw\n". Without the marker, status stays -1.
        run.status = atoi(r.output.c_str() + at + 7);
        run.out.resize(at);
    }
    return run;
}

TEST_P(CxxExceptions, ThrowAndCatchAsUnderQemu) {
    std::string config = GetParam();
    // The translation log of this level's C++ exceptions build.
    std::string log = read_file(std::string(VMR_CORPUS_OUT) + "/cxx_eh_" + config + "_c/translate.log");
    EXPECT_NE(log.find("vmr-translate: 0 unhandled instructions"), std::string::npos) << log;
    // libgcc's four ways into a landing pad (raise, resume, resume-or-rethrow, forced unwind)
    // each end in the __builtin_eh_return epilogue.
    EXPECT_NE(log.find(" functions with landing pads, 4 unwinder jumps to a landing pad"), std::string::npos) << log;
    // A count of zero functions with landing pads would mean no pad was found, so that wording
    // must not appear.
    EXPECT_EQ(log.find(" 0 functions with landing pads"), std::string::npos) << log;
    // The unwinder's switch tables (DWARF opcodes, halfword entries) resolve too.
    EXPECT_NE(log.find("vmr-translate: 0 indirect branches left to the safety net"), std::string::npos) << log;

    // The normal run: every case must print what qemu prints and exit with 0.
    EhRun got = run_eh_entry(config, "eh"), want = run_eh_oracle(config, "eh");
    EXPECT_EQ(want.status, 0) << want.err;
    // got.status is a wait status, unlike want.status, which is the shell's exit code.
    EXPECT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 0) << got.status << "\n" << got.err;
    ASSERT_FALSE(want.out.empty());
    EXPECT_TRUE(want.out == got.out) << first_difference(want.out, got.out);

    const char *terminate = "terminate called after throwing an instance of 'Damaged'\n  what():  level data damaged\n";
    got = run_eh_entry(config, "eh_terminate"), want = run_eh_oracle(config, "eh_terminate");
    // The shell reports a death by signal as 128 plus the signal, and SIGABRT is 6, giving 134.
    EXPECT_EQ(want.status, 128 + 6) << "qemu: SIGABRT";
    EXPECT_EQ(want.out, "before the throw\n");
    EXPECT_NE(want.err.find(terminate), std::string::npos) << want.err;
    // The translated run ends through the runtime's fatal exit, with status 3 as in the eh_resume
    // test. It does not die by the signal.
    EXPECT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 3) << got.status << "\n" << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_NE(got.err.find(terminate), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("FATAL: guest called abort()"), std::string::npos) << got.err;

    // In the callback case qemu catches the exception at qsort's caller. The translated run
    // cannot, so it terminates with nothing printed.
    got = run_eh_entry(config, "eh_callback"), want = run_eh_oracle(config, "eh_callback");
    EXPECT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(want.out, "caught\n");
    EXPECT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 3) << got.status << "\n" << got.err;
    EXPECT_EQ(got.out, "");
    EXPECT_NE(got.err.find("terminate called after throwing an instance of '(anonymous namespace)::Err'"),
              std::string::npos)
        << got.err;
    EXPECT_NE(got.err.find("FATAL: guest called abort()"), std::string::npos) << got.err;
}

// The exceptions test runs at three levels. There is no LSE variant.
INSTANTIATE_TEST_SUITE_P(Levels, CxxExceptions, ::testing::Values("O0", "O2", "O3"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
