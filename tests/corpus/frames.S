// Callee-saved registers as a callee finds them, the way an unwinder's context capture reads
// them: a caller fills x19-x28 and d8-d15, and probes called directly, through a callee that
// changes and restores them, and through a callee that never touches them must all see the
// values the architecture says, also after a callee that changed and restored them returned.
    .text
    .p2align 2

// x0: 19 doublewords: x19-x28, the caller's frame pointer relative to sp, d8-d15.
    .globl frames_probe
    .type frames_probe, %function
frames_probe:
    stp x19, x20, [x0]
    stp x21, x22, [x0, #16]
    stp x23, x24, [x0, #32]
    stp x25, x26, [x0, #48]
    stp x27, x28, [x0, #64]
    mov x9, sp
    sub x9, x29, x9
    str x9, [x0, #80]
    stp d8, d9, [x0, #88]
    stp d10, d11, [x0, #104]
    stp d12, d13, [x0, #120]
    stp d14, d15, [x0, #136]
    ret

    .macro SAVE_ALL frame
    stp x29, x30, [sp, #-\frame]!
    mov x29, sp
    stp x19, x20, [sp, #16]
    stp x21, x22, [sp, #32]
    stp x23, x24, [sp, #48]
    stp x25, x26, [sp, #64]
    stp x27, x28, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
    .endm
    .macro RESTORE_ALL frame
    ldp x19, x20, [sp, #16]
    ldp x21, x22, [sp, #32]
    ldp x23, x24, [sp, #48]
    ldp x25, x26, [sp, #64]
    ldp x27, x28, [sp, #80]
    ldp d8, d9, [sp, #96]
    ldp d10, d11, [sp, #112]
    ldp d12, d13, [sp, #128]
    ldp d14, d15, [sp, #144]
    ldp x29, x30, [sp], #\frame
    .endm

// x0: buffer. Changes every callee-saved register, probes, restores them.
    .type frames_clobber, %function
frames_clobber:
    SAVE_ALL 160
    mvn x19, x19
    mvn x20, x20
    mvn x21, x21
    mvn x22, x22
    mvn x23, x23
    mvn x24, x24
    mvn x25, x25
    mvn x26, x26
    mvn x27, x27
    mvn x28, x28
    fneg d8, d8
    fneg d9, d9
    fneg d10, d10
    fneg d11, d11
    fneg d12, d12
    fneg d13, d13
    fneg d14, d14
    fneg d15, d15
    bl frames_probe
    RESTORE_ALL 160
    ret

// x0: buffer. Touches no callee-saved register but the frame pointer.
    .type frames_pass, %function
frames_pass:
    stp x29, x30, [sp, #-16]!
    mov x29, sp
    bl frames_probe
    ldp x29, x30, [sp], #16
    ret

// x0: buffer of 2 x 19 doublewords. Touches no callee-saved register but the frame pointer
// either: what it passes on to its second callee is what its first one left.
    .type frames_mid, %function
frames_mid:
    stp x29, x30, [sp, #-32]!
    mov x29, sp
    str x0, [sp, #16]
    bl frames_clobber
    ldr x0, [sp, #16]
    add x0, x0, #152
    bl frames_pass
    ldp x29, x30, [sp], #32
    ret

// x0: buffer of 3 x 19 doublewords, x1: seed.
    .globl frames_run
    .type frames_run, %function
frames_run:
    SAVE_ALL 176
    str x0, [sp, #160]
    mov x19, x1
    eor x20, x1, #0xff
    add x21, x1, #3
    lsl x22, x1, #4
    ror x23, x1, #9
    sub x24, x1, #77
    eor x25, x1, #0xf0f0f0f0f0f0f0f0
    add x26, x1, x1
    mvn x27, x1
    rev x28, x1
    fmov d8, x19
    fmov d9, x20
    fmov d10, x21
    fmov d11, x22
    fmov d12, x23
    fmov d13, x24
    fmov d14, x25
    fmov d15, x26
    bl frames_probe
    ldr x0, [sp, #160]
    add x0, x0, #152
    bl frames_mid
    RESTORE_ALL 176
    ret
