// Register-only instructions, each run by the differential test on fixed inputs: every case is a
// function that loads x0-x15, v0-v15 and NZCV from the block at x0, runs the instruction and stores
// them all to the block at x1. The table of cases is in .data.rel.ro between insn_table_begin and
// insn_table_end.
    .macro CASE insn:vararg
    .pushsection .data.rel.ro.vmr_insns, "aw"
    .quad 9991f
    .popsection
    .text
    .p2align 2
9991:
    stp d8, d9, [sp, #-64]!
    stp d10, d11, [sp, #16]
    stp d12, d13, [sp, #32]
    stp d14, d15, [sp, #48]
    mov x16, x0
    mov x17, x1
    ldp q0, q1, [x16, #128]
    ldp q2, q3, [x16, #160]
    ldp q4, q5, [x16, #192]
    ldp q6, q7, [x16, #224]
    ldp q8, q9, [x16, #256]
    ldp q10, q11, [x16, #288]
    ldp q12, q13, [x16, #320]
    ldp q14, q15, [x16, #352]
    ldr x0, [x16, #384]
    msr nzcv, x0
    ldp x0, x1, [x16]
    ldp x2, x3, [x16, #16]
    ldp x4, x5, [x16, #32]
    ldp x6, x7, [x16, #48]
    ldp x8, x9, [x16, #64]
    ldp x10, x11, [x16, #80]
    ldp x12, x13, [x16, #96]
    ldp x14, x15, [x16, #112]
    \insn
    stp x0, x1, [x17]
    stp x2, x3, [x17, #16]
    stp x4, x5, [x17, #32]
    stp x6, x7, [x17, #48]
    stp x8, x9, [x17, #64]
    stp x10, x11, [x17, #80]
    stp x12, x13, [x17, #96]
    stp x14, x15, [x17, #112]
    stp q0, q1, [x17, #128]
    stp q2, q3, [x17, #160]
    stp q4, q5, [x17, #192]
    stp q6, q7, [x17, #224]
    stp q8, q9, [x17, #256]
    stp q10, q11, [x17, #288]
    stp q12, q13, [x17, #320]
    stp q14, q15, [x17, #352]
    mrs x0, nzcv
    str x0, [x17, #384]
    ldp d10, d11, [sp, #16]
    ldp d12, d13, [sp, #32]
    ldp d14, d15, [sp, #48]
    ldp d8, d9, [sp], #64
    ret
    .endm

    .arch armv8.3-a+lse+fp16+aes
    .arch_extension memtag
// Cases of several instructions: rounding modes set through FPCR, and pair atomics on the
// 16-byte aligned input block at x16, read back after.
    .macro SEQ1
    mov x16, #0x400000
    msr fpcr, x16
    fcvt h2, d3
    fcvt h4, s5
    msr fpcr, xzr
    .endm
    .macro SEQ2
    mov x16, #0x800000
    msr fpcr, x16
    fcvt h2, d3
    fcvtn v6.4h, v7.4s
    msr fpcr, xzr
    .endm
    .macro SEQ3
    mov x16, #0xc00000
    msr fpcr, x16
    fcvt h2, d3
    fcvt h4, s5
    msr fpcr, xzr
    .endm
    .macro SEQ4
    casp x0, x1, x2, x3, [x16]
    ldp x4, x5, [x16]
    .endm
    .macro SEQ5
    caspal x6, x7, x2, x3, [x16]
    ldp x4, x5, [x16]
    .endm
    .macro SEQ6
    caspa w0, w1, w2, w3, [x16]
    ldr x4, [x16]
    .endm
    .macro SEQ7
    caspl w2, w3, w4, w5, [x16]
    ldr x6, [x16]
    .endm
    .macro SEQ8
    ldxp x0, x1, [x16]
    stxp w2, x3, x4, [x16]
    ldp x5, x6, [x16]
    .endm
    .macro SEQ9
    ldaxp x7, x8, [x16]
    stlxp w9, x8, x7, [x16]
    ldp x5, x6, [x16]
    .endm
    .macro SEQ12
    mov x16, #0x2000000
    msr fpcr, x16
    fadd s0, s1, s2
    fmul d3, d4, d5
    fmadd s6, s7, s8, s9
    fmax d10, d11, d12
    fsqrt s13, s14
    fcvt d15, s1
    fcvt h4, d2
    fadd v5.4s, v1.4s, v2.4s
    fmul v7.2d, v8.2d, v9.2d
    fcvtn v14.4h, v1.4s
    fcvtl v12.4s, v1.4h
    frintx s11, s1
    fmulx v9.4s, v1.4s, v2.4s
    msr fpcr, xzr
    .endm
// Memory tagging on untagged memory: allocation tags read as 0 and tag stores are dropped; the
// data stores, the zeroing and the writebacks remain.
    .macro MTE1
    irg x0, x1, x2
    addg x3, x4, #48, #7
    subg x5, x6, #1008, #1
    gmi x7, x8, x9
    subp x10, x11, x12
    subps x13, x14, x15
    irg x1, x1
    .endm
    .macro MTE2
    stgp x2, x3, [x16, #32]!
    ldp x4, x5, [x16]
    stzg x16, [x16], #16
    ldp x6, x7, [x16, #-16]
    st2g x16, [x16, #16]!
    stz2g x16, [x16, #32]
    ldp x8, x9, [x16, #32]
    ldp x10, x11, [x16, #48]
    stg x1, [x16, #-16]
    ldg x12, [x16]
    stgp x13, xzr, [x16], #-16
    ldp x14, x15, [x16, #16]
    .endm
    .macro SEQ11
    lsr x1, x0, #32
    caspa w0, w1, w2, w3, [x16]
    ldr x4, [x16]
    .endm
    .macro SEQ10
    ldxp x0, x1, [x16]
    add x0, x0, #1
    stxp w2, x0, x1, [x16]
    ldp x5, x6, [x16]
    .endm
    // Chains of floating-point results (CASE lines below)
    .macro CH1
    fmul d0, d1, d2
    fadd d0, d0, d3
    fsub d4, d0, d5
    fsqrt d6, d4
    .endm
    .macro CH2
    fdiv s0, s1, s2
    fmul s3, s0, s4
    fadd s5, s3, s0
    .endm
    .macro CH3
    fneg d0, d1
    fmul d2, d0, d3
    fabs d4, d2
    fsub d5, d4, d0
    .endm
    .macro CH4
    fcvt s0, d1
    fadd s2, s0, s3
    fcvt d4, s2
    fmul d5, d4, d6
    .endm
    .macro CH5
    fdiv d2, d3, d4
    fmov d5, d2
    fadd d6, d5, d2
    .endm
    .macro CH6
    fsub d0, d1, d2
    fcmp d0, d3
    .endm
    .macro CH7
    fmul s0, s1, s2
    fccmp s0, s3, #2, ne
    .endm
    .macro CH8
    fmul d0, d1, d2
    fcsel d3, d0, d4, eq
    .endm
    .macro CH9
    fadd d0, d1, d2
    fmaxnm d3, d0, d4
    fminnm d5, d4, d0
    .endm
    .macro CH10
    fadd s0, s1, s2
    fmax s3, s0, s4
    fmin s5, s4, s0
    .endm
    .macro CH11
    fdiv d0, d1, d2
    fcvtzs x3, d0
    fcvtzu w4, d0
    .endm
    .macro CH12
    fnmul d0, d1, d2
    fmadd d3, d0, d4, d5
    fnmsub d6, d3, d0, d7
    .endm
    .macro CH13
    fsub s0, s1, s2
    frintz s3, s0
    frintn s4, s3
    .endm
    .macro CH14
    fsub d0, d1, d2
    fmul d3, d0, d0
    fadd d4, d0, d3
    fmov x5, d4
    .endm
    .macro CH15
    fadd d0, d1, d2
    fadd v3.2d, v0.2d, v4.2d
    .endm
    .macro CH16
    fmul v0.2d, v1.2d, v2.2d
    fadd v3.2d, v0.2d, v4.2d
    fsub v5.2d, v3.2d, v0.2d
    .endm
    .macro CH17
    fmul v0.4s, v1.4s, v2.4s
    fdiv v3.4s, v0.4s, v4.4s
    fcmeq v5.4s, v3.4s, v0.4s
    .endm
    .macro CH18
    fmul v0.2d, v1.2d, v2.d[1]
    fsub v3.2d, v0.2d, v1.2d
    fcmgt v4.2d, v3.2d, v2.2d
    .endm
    .macro CH19
    fmul v0.4s, v1.4s, v2.s[2]
    fadd v3.4s, v0.4s, v0.4s
    mov s4, v3.s[1]
    .endm
    .macro CH20
    fmul v0.4s, v1.4s, v2.4s
    fadd s3, s0, s4
    fmul v5.4s, v0.4s, v3.4s
    .endm
    .macro CH21
    scvtf d0, x1
    fdiv d2, d0, d3
    ucvtf s4, w5
    fmul s6, s4, s7
    .endm
    .macro CH22
    movn x5, #0x8010, lsl #48
    fmov d1, x5
    fmov d2, #2.0
    fmul d0, d1, d2
    fsub d3, d0, d0
    mov x6, #0xc00000
    msr fpcr, x6
    fmov x7, d3
    msr fpcr, xzr
    .endm
    .section .data.rel.ro.vmr_insns, "aw"
    .globl insn_table_begin
    .p2align 3
insn_table_begin:
    .text
    CASE add x0, x1, #3
    CASE subs w3, w4, #1, lsl #12
    CASE and x0, x1, #0xff00ff00ff00ff00
    CASE ands x5, x6, #1
    CASE movz x1, #0x1234, lsl #32
    CASE movn w2, #0
    CASE movk x3, #0xbeef, lsl #16
    CASE ubfx x0, x1, #4, #8
    CASE sbfiz w2, w3, #3, #5
    CASE bfi x4, x5, #12, #20
    CASE sxtw x6, w7
    CASE lsl w8, w9, #3
    CASE asr x1, x2, #63
    CASE extr x0, x1, x2, #17
    CASE ror w3, w4, #5
    CASE extr w5, w6, w7, #9
    CASE extr w8, w9, w10, #31
    CASE and x0, x1, x2, lsl #3
    CASE bic w3, w4, w5
    CASE mvn x6, x7
    CASE tst w8, w9, ror #4
    CASE eon x1, x2, x3, asr #7
    CASE mov x4, x5
    CASE add x0, x1, x2, lsl #4
    CASE subs w3, w4, w5, asr #2
    CASE neg x6, x7
    CASE cmp x8, x9
    CASE cmn w3, w4, sxth
    CASE adc x0, x1, x2
    CASE sbcs w3, w4, w5
    CASE ngc x6, x7
    CASE ccmp x0, x1, #4, ne
    CASE ccmn w2, #5, #2, ge
    CASE csel x0, x1, x2, eq
    CASE csinc w3, w4, w5, lt
    CASE cset w6, hi
    CASE csinv x7, x8, x9, le
    CASE cneg w1, w2, mi
    CASE udiv x0, x1, x2
    CASE sdiv w3, w4, w5
    CASE lsl x6, x7, x8
    CASE rorv w9, w10, w11
    CASE asr x1, x2, x3
    CASE crc32b w0, w1, w2
    CASE crc32cx w3, w4, x5
    CASE rbit x0, x1
    CASE rev16 w2, w3
    CASE rev32 x4, x5
    CASE rev x6, x7
    CASE clz w8, w9
    CASE cls x1, x2
    CASE madd x0, x1, x2, x3
    CASE mneg w4, w5, w6
    CASE smull x7, w8, w9
    CASE umsubl x1, w2, w3, x4
    CASE smulh x5, x6, x7
    CASE umulh x8, x9, x10
    CASE fmov s0, s1
    CASE fabs d2, d3
    CASE fneg s4, s5
    CASE fsqrt d6, d7
    CASE fcvt d0, s1
    CASE fcvt s2, d3
    CASE fcvt h4, s5
    CASE fcvt d6, h7
    CASE frintn d0, d1
    CASE frintp s2, s3
    CASE frintm d4, d5
    CASE frintz s6, s7
    CASE frinta d1, d2
    CASE frintx s3, s4
    CASE frinti d5, d6
    CASE fcmp d0, d1
    CASE fcmpe s2, #0.0
    CASE fmov d0, #1.5
    CASE fmov s1, #-2.0
    CASE fccmp d0, d1, #4, ne
    CASE fccmpe s2, s3, #0, lt
    CASE fmul s0, s1, s2
    CASE fdiv d3, d4, d5
    CASE fadd s6, s7, s8
    CASE fsub d9, d10, d11
    CASE fmax s0, s1, s2
    CASE fmin d3, d4, d5
    CASE fmaxnm s6, s7, s8
    CASE fminnm d0, d1, d2
    CASE fnmul s3, s4, s5
    CASE fcsel d0, d1, d2, gt
    CASE fmadd d0, d1, d2, d3
    CASE fmsub s4, s5, s6, s7
    CASE fnmadd d1, d2, d3, d4
    CASE fnmsub s5, s6, s7, s8
    CASE fcvtzs w0, d1
    CASE fcvtzu x2, s3
    CASE fcvtns x4, d5
    CASE fcvtas w6, s7
    CASE fcvtms x1, d2
    CASE fcvtpu w3, d4
    CASE scvtf d0, x1
    CASE ucvtf s2, w3
    CASE fmov x0, d1
    CASE fmov s2, w3
    CASE fmov v4.d[1], x5
    CASE fmov x6, v7.d[1]
    CASE fcvtzs w0, d1, #3
    CASE ucvtf s2, x3, #10
    CASE add v0.4s, v1.4s, v2.4s
    CASE sub v3.16b, v4.16b, v5.16b
    CASE mul v6.8h, v7.8h, v8.8h
    CASE mla v0.4s, v1.4s, v2.4s
    CASE and v3.16b, v4.16b, v5.16b
    CASE bsl v6.16b, v7.16b, v8.16b
    CASE bit v0.8b, v1.8b, v2.8b
    CASE bif v3.16b, v4.16b, v5.16b
    CASE orr v6.16b, v7.16b, v7.16b
    CASE cmeq v0.2d, v1.2d, v2.2d
    CASE cmhi v3.4s, v4.4s, v5.4s
    CASE cmge v6.8h, v7.8h, v8.8h
    CASE cmtst v0.16b, v1.16b, v2.16b
    CASE umax v3.16b, v4.16b, v5.16b
    CASE smin v6.4s, v7.4s, v8.4s
    CASE addp v0.4s, v1.4s, v2.4s
    CASE umaxp v3.8b, v4.8b, v5.8b
    CASE sshl v6.2d, v7.2d, v8.2d
    CASE ushl v0.4s, v1.4s, v2.4s
    CASE uqadd v3.16b, v4.16b, v5.16b
    CASE sqsub v6.8h, v7.8h, v8.8h
    CASE urhadd v0.16b, v1.16b, v2.16b
    CASE uabd v3.8h, v4.8h, v5.8h
    CASE saba v6.4s, v7.4s, v8.4s
    CASE fadd v0.4s, v1.4s, v2.4s
    CASE fsub v3.2d, v4.2d, v5.2d
    CASE fmul v6.2s, v7.2s, v8.2s
    CASE fdiv v0.4s, v1.4s, v2.4s
    CASE fmla v3.2d, v4.2d, v5.2d
    CASE fmls v6.4s, v7.4s, v8.4s
    CASE fmax v0.4s, v1.4s, v2.4s
    CASE fminnm v3.2d, v4.2d, v5.2d
    CASE faddp v6.4s, v7.4s, v8.4s
    CASE fabd v0.4s, v1.4s, v2.4s
    CASE fcmeq v3.4s, v4.4s, v5.4s
    CASE fcmgt v6.2d, v7.2d, v8.2d
    CASE facge v0.4s, v1.4s, v2.4s
    CASE fmaxnmp v3.4s, v4.4s, v5.4s
    CASE uaddl v0.8h, v1.8b, v2.8b
    CASE saddw2 v3.4s, v4.4s, v5.8h
    CASE usubl v6.2d, v7.2s, v8.2s
    CASE umull v0.8h, v1.8b, v2.8b
    CASE smull2 v3.4s, v4.8h, v5.8h
    CASE umlal v6.2d, v7.2s, v8.2s
    CASE smlsl v0.4s, v1.4h, v2.4h
    CASE uabdl v3.8h, v4.8b, v5.8b
    CASE sabal v6.4s, v7.4h, v8.4h
    CASE addhn v0.8b, v1.8h, v2.8h
    CASE subhn2 v3.8h, v4.4s, v5.4s
    CASE rev64 v0.16b, v1.16b
    CASE rev32 v2.8h, v3.8h
    CASE rev16 v4.16b, v5.16b
    CASE cnt v0.16b, v1.16b
    CASE not v2.16b, v3.16b
    CASE rbit v4.8b, v5.8b
    CASE uaddlp v0.8h, v1.16b
    CASE sadalp v2.4s, v3.8h
    CASE clz v4.4s, v5.4s
    CASE cls v6.8h, v7.8h
    CASE cmeq v0.4s, v1.4s, #0
    CASE cmlt v2.16b, v3.16b, #0
    CASE cmge v4.2d, v5.2d, #0
    CASE abs v6.4s, v7.4s
    CASE neg v0.2d, v1.2d
    CASE xtn v0.8b, v1.8h
    CASE xtn2 v2.8h, v3.4s
    CASE sqxtn v4.4h, v5.4s
    CASE uqxtn2 v6.16b, v7.8h
    CASE sqxtun v0.8b, v1.8h
    CASE fcvtn v0.2s, v1.2d
    CASE fcvtl2 v2.2d, v3.4s
    CASE fcvtl v4.4s, v5.4h
    CASE frintm v6.4s, v7.4s
    CASE frintz v0.2d, v1.2d
    CASE frintn v2.4s, v3.4s
    CASE fcvtzs v4.4s, v5.4s
    CASE fcvtzu v6.2d, v7.2d
    CASE fcvtns v0.4s, v1.4s
    CASE scvtf v2.4s, v3.4s
    CASE ucvtf v4.2d, v5.2d
    CASE fabs v6.4s, v7.4s
    CASE fneg v0.2d, v1.2d
    CASE fsqrt v2.4s, v3.4s
    CASE fcmgt v4.4s, v5.4s, #0.0
    CASE fcmeq v6.2d, v7.2d, #0.0
    CASE addv s0, v1.4s
    CASE addv b2, v3.16b
    CASE umaxv h4, v5.8h
    CASE sminv s6, v7.4s
    CASE uaddlv h0, v1.16b
    CASE saddlv s2, v3.8h
    CASE fmaxnmv s4, v5.4s
    CASE fminv s6, v7.4s
    CASE dup v0.4s, w1
    CASE dup v2.16b, v3.b[5]
    CASE mov v4.s[1], w5
    CASE mov v6.d[1], v7.d[0]
    CASE umov w0, v1.h[3]
    CASE mov x2, v3.d[1]
    CASE smov x4, v5.b[7]
    CASE movi v0.16b, #0x55
    CASE movi v1.4s, #0xff, lsl #8
    CASE movi v2.2d, #0xff00ff00ff00ff00
    CASE movi d3, #0xffffffff00000000
    CASE mvni v4.8h, #0x12
    CASE orr v5.4s, #0x1, lsl #16
    CASE bic v6.8h, #0xff
    CASE fmov v7.4s, #1.0
    CASE fmov v0.2d, #-0.5
    CASE movi v1.4s, #0x3f, msl #8
    CASE sshr v0.4s, v1.4s, #3
    CASE ushr v2.2d, v3.2d, #63
    CASE shl v4.8h, v5.8h, #7
    CASE usra v6.16b, v7.16b, #1
    CASE srshr v0.4s, v1.4s, #2
    CASE sli v2.2d, v3.2d, #32
    CASE sri v4.4s, v5.4s, #8
    CASE shrn v6.8b, v7.8h, #4
    CASE rshrn2 v0.8h, v1.4s, #16
    CASE ushll v2.8h, v3.8b, #0
    CASE sshll2 v4.4s, v5.8h, #3
    CASE scvtf v6.4s, v7.4s, #8
    CASE fcvtzu v0.2d, v1.2d, #10
    CASE mul v0.4s, v1.4s, v2.s[1]
    CASE mla v3.8h, v4.8h, v5.h[7]
    CASE fmul v6.4s, v7.4s, v8.s[3]
    CASE fmla v0.2d, v1.2d, v2.d[1]
    CASE umull v3.4s, v4.4h, v5.h[2]
    CASE smlal2 v6.2d, v7.4s, v8.s[0]
    CASE uzp1 v0.16b, v1.16b, v2.16b
    CASE uzp2 v3.4s, v4.4s, v5.4s
    CASE zip1 v6.8h, v7.8h, v8.8h
    CASE zip2 v0.2d, v1.2d, v2.2d
    CASE trn1 v3.8b, v4.8b, v5.8b
    CASE trn2 v6.4s, v7.4s, v8.4s
    CASE ext v0.16b, v1.16b, v2.16b, #3
    CASE tbl v0.16b, {v1.16b}, v2.16b
    CASE tbl v3.8b, {v4.16b, v5.16b}, v6.8b
    CASE tbx v7.16b, {v8.16b, v9.16b, v10.16b}, v11.16b
    CASE add d0, d1, d2
    CASE cmeq d3, d4, d5
    CASE fabd s6, s7, s8
    CASE fcmgt d0, d1, d2
    CASE ushl d3, d4, d5
    CASE addp d0, v1.2d
    CASE faddp s2, v3.2s
    CASE fmaxnmp d4, v5.2d
    CASE fcvtzs s0, s1
    CASE scvtf d2, d3
    CASE ucvtf s4, s5
    CASE cmlt d6, d7, #0
    CASE neg d0, d1
    CASE fcmeq s2, s3, #0.0
    CASE sqxtn s4, d5
    CASE xtn v1.2s, v2.2d
    CASE uqxtn h3, s4
    CASE ushr d0, d1, #8
    CASE shl d2, d3, #3
    CASE scvtf s4, s5, #2
    CASE fcvtzs d6, d7, #5
    CASE mov s0, v1.s[2]
    CASE dup d2, v3.d[1]
    CASE fmul s0, s1, v2.s[3]
    CASE fmla d3, d4, v5.d[1]
    // 64-bit vector forms (the upper half is cleared) and whole-register shuffles
    CASE ext v0.8b, v1.8b, v2.8b, #5
    CASE ext v3.16b, v4.16b, v5.16b, #15
    CASE dup v6.2s, v7.s[3]
    CASE dup v0.8b, w1
    CASE dup v2.2d, x3
    CASE mov v4.b[3], v5.b[9]
    CASE mov v6.h[7], v7.h[0]
    CASE zip1 v0.2s, v1.2s, v2.2s
    CASE zip2 v3.8b, v4.8b, v5.8b
    CASE uzp1 v6.4h, v7.4h, v8.4h
    CASE uzp2 v0.2d, v1.2d, v2.2d
    CASE trn2 v3.4h, v4.4h, v5.4h
    CASE fadd v0.2s, v1.2s, v2.2s
    CASE fsub v3.2s, v4.2s, v5.2s
    CASE fdiv v6.2s, v7.2s, v8.2s
    CASE fmul v0.2d, v1.2d, v2.2d
    CASE fdiv v3.2d, v4.2d, v5.2d
    CASE fadd v6.2d, v7.2d, v8.2d
    CASE fmul v0.2s, v1.2s, v2.s[1]
    CASE fmul v3.2d, v4.2d, v5.d[0]
    CASE fcmge v6.2s, v7.2s, v8.2s
    CASE fcmeq v0.2d, v1.2d, v2.2d
    CASE orr v0.8b, v1.8b, v2.8b
    CASE bsl v3.8b, v4.8b, v5.8b
    CASE eor v6.16b, v7.16b, v8.16b
    CASE orn v0.16b, v1.16b, v2.16b
    CASE bic v3.8b, v4.8b, v5.8b
    CASE sshr v0.8h, v1.8h, #16
    CASE ushr v2.4s, v3.4s, #32
    CASE sshr v4.2d, v5.2d, #1
    CASE shl v6.8b, v7.8b, #7
    CASE cmhs v0.8b, v1.8b, v2.8b
    CASE cmtst v3.2d, v4.2d, v5.2d
    CASE cmgt v6.2d, v7.2d, v8.2d
    CASE cmhi v0.2d, v1.2d, v2.2d
    CASE mul v3.16b, v4.16b, v5.16b
    CASE neg v6.8b, v7.8b
    CASE not v0.8b, v1.8b
    CASE fneg v2.2s, v3.2s
    CASE fabs v4.2d, v5.2d
    CASE scvtf v6.2s, v7.2s
    CASE ucvtf v0.4s, v1.4s
    CASE scvtf v2.2d, v3.2d
    CASE fcvt h2, d3
    CASE fcvt s4, h5
    CASE fcvt d0, h1
    CASE fcvt h6, s7
    CASE fcvtn v4.4h, v5.4s
    CASE fcvtn2 v6.8h, v7.4s
    CASE fcvtl2 v0.4s, v1.8h
    CASE SEQ1
    CASE SEQ2
    CASE SEQ3
    CASE fmulx s0, s1, s2
    CASE fmulx d3, d4, d5
    CASE fmulx v6.4s, v7.4s, v8.4s
    CASE fmulx v0.2s, v1.2s, v2.2s
    CASE fmulx v3.2d, v4.2d, v5.2d
    CASE fmulx v6.4s, v7.4s, v8.s[3]
    CASE fmulx v0.2d, v1.2d, v2.d[1]
    CASE fmulx s3, s4, v5.s[1]
    CASE fmulx d6, d7, v8.d[0]
    CASE sqdmulh v0.4s, v1.4s, v2.4s
    CASE sqdmulh v3.4h, v4.4h, v5.4h
    CASE sqrdmulh v6.8h, v7.8h, v8.8h
    CASE sqrdmulh v0.2s, v1.2s, v2.2s
    CASE sqdmulh v3.8h, v4.8h, v5.h[7]
    CASE sqrdmulh v6.4s, v7.4s, v8.s[2]
    CASE sqdmulh s0, s1, s2
    CASE sqrdmulh h3, h4, h5
    CASE sqdmulh h6, h7, v8.h[1]
    CASE sqrdmulh s0, s1, v2.s[3]
    CASE pmull v0.8h, v1.8b, v2.8b
    CASE pmull2 v3.8h, v4.16b, v5.16b
    CASE pmull v6.1q, v7.1d, v8.1d
    CASE pmull2 v0.1q, v1.2d, v2.2d
    CASE pmul v3.16b, v4.16b, v5.16b
    CASE shll v0.8h, v1.8b, #8
    CASE shll2 v2.4s, v3.8h, #16
    CASE shll v4.2d, v5.2s, #32
    CASE shll2 v6.8h, v7.16b, #8
    CASE MTE1
    CASE MTE2
    CASE SEQ4
    CASE SEQ5
    CASE SEQ6
    CASE SEQ7
    CASE SEQ8
    CASE SEQ9
    CASE SEQ10
    CASE SEQ11
    CASE SEQ12
    // Chains of floating-point results: a NaN made or passed on in the middle must come out
    // with AArch64's payload and sign wherever the chain is observed.
    CASE CH1
    CASE CH2
    CASE CH3
    CASE CH4
    CASE CH5
    CASE CH6
    CASE CH7
    CASE CH8
    CASE CH9
    CASE CH10
    CASE CH11
    CASE CH12
    CASE CH13
    CASE CH14
    CASE CH15
    CASE CH16
    CASE CH17
    CASE CH18
    CASE CH19
    CASE CH20
    CASE CH21
    // DBL_MAX * 2 overflows to infinity and inf - inf is the default NaN in the default rounding
    // mode, whatever FPCR says when the result is observed.
    CASE CH22

    .section .data.rel.ro.vmr_insns, "aw"
    .globl insn_table_end
insn_table_end:
