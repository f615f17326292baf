/* Every instruction form the hart executes, for the disassembler comparison. Not run. */
    .text
    .globl main
    .type main, @function
main:
    li a0, 0
    ret

forms:
    lui a0, 0x12345
    lui t6, 0xfffff
    auipc s0, 0x1
    auipc a5, 0x80000
    jal zero, forms
    jal ra, forms
    jal a3, forms
    jalr zero, 0(ra)
    jalr zero, 0(a5)
    jalr zero, 12(a5)
    jalr ra, 0(a5)
    jalr ra, -4(a5)
    jalr t0, 8(s1)
    beq a0, a1, forms
    beq a0, zero, forms
    beq zero, a0, forms
    bne a0, a1, forms
    bne t1, zero, forms
    blt a0, a1, forms
    blt a0, zero, forms
    blt zero, a0, forms
    bge a0, a1, forms
    bge a0, zero, forms
    bge zero, a0, forms
    bltu a0, a1, forms
    bltu zero, a1, forms
    bgeu a0, a1, forms
    bgeu a0, zero, forms
    lb a0, -1(sp)
    lh a1, 2(a0)
    lw a2, 2047(a1)
    lbu a3, -2048(a2)
    lhu a4, 0(a3)
    sb a0, -1(sp)
    sh a1, 2(a0)
    sw a2, 2047(a1)
    addi zero, zero, 0
    addi a0, zero, -5
    addi a0, a1, 0
    addi a0, a1, 2047
    addi zero, a1, 3
    slti a0, a1, -1
    sltiu a0, a1, 1
    sltiu a0, a1, 7
    xori a0, a1, -1
    xori a0, a1, 5
    ori a0, a1, 6
    andi a0, a1, 255
    andi a0, a1, -16
    slli a0, a1, 31
    srli a0, a1, 1
    srai a0, a1, 7
    add a0, a1, a2
    add a0, zero, a2
    sub a0, a1, a2
    sub a0, zero, a2
    sll a0, a1, a2
    slt a0, a1, a2
    slt a0, a1, zero
    slt a0, zero, a2
    sltu a0, a1, a2
    sltu a0, zero, a2
    xor a0, a1, a2
    srl a0, a1, a2
    sra a0, a1, a2
    or a0, a1, a2
    and a0, a1, a2
    mul a0, a1, a2
    mulh a0, a1, a2
    mulhsu a0, a1, a2
    mulhu a0, a1, a2
    div a0, a1, a2
    divu a0, a1, a2
    rem a0, a1, a2
    remu a0, a1, a2
    lr.w a0, (a1)
    lr.w.aq a0, (a1)
    lr.w.aqrl a0, (a1)
    sc.w a0, a2, (a1)
    sc.w.rl a0, a2, (a1)
    amoswap.w a0, a2, (a1)
    amoadd.w.aq a0, a2, (a1)
    amoxor.w.rl a0, a2, (a1)
    amoand.w.aqrl a0, a2, (a1)
    amoor.w a0, a2, (a1)
    amomin.w a0, a2, (a1)
    amomax.w a0, a2, (a1)
    amominu.w a0, a2, (a1)
    amomaxu.w a0, a2, (a1)
    fence
    fence rw, rw
    fence iorw, ow
    fence r, w
    fence.tso
    .insn 0x0100000f /* pause */
    fence.i
    ecall
    ebreak
    mret
    wfi
    csrrw a0, mstatus, a1
    csrrs a0, mie, a1
    csrrc a0, mtvec, a1
    csrrwi a0, mscratch, 5
    csrrsi a0, mepc, 31
    csrrci a0, mcause, 1
    csrr a0, mtval
    csrr a0, mip
    csrw mstatus, a1
    csrs mie, a1
    csrc mie, a1
    csrwi mscratch, 3
    csrsi mstatus, 8
    csrci mstatus, 8
    csrr a0, misa
    csrr a0, mhartid
    csrr a0, mvendorid
    csrr a0, marchid
    csrr a0, mimpid
    csrr a0, mcycle
    csrr a0, mcycleh
    csrr a0, minstret
    csrr a0, minstreth
    csrw mcycle, zero
    rdcycle a0
    rdcycleh a0
    rdinstret a0
    rdinstreth a0
    csrr a0, 0x7c0
    csrw 0x7c0, a1
    unimp
    .option norvc
    unimp
    .option rvc
    c.addi4spn a0, sp, 16
    c.lw a1, 4(a0)
    c.sw a1, 124(a0)
    c.nop
    c.addi a0, -3
    c.jal forms
    c.li a5, -32
    c.addi16sp sp, -64
    c.lui a2, 0x1f
    c.lui a2, 0xfffe0
    c.srli a3, 3
    c.srai a3, 31
    c.andi a4, -1
    c.sub s0, s1
    c.xor s0, a5
    c.or s0, a5
    c.and s0, a5
    c.j forms
    c.beqz a0, forms
    c.bnez s1, forms
    c.slli a0, 1
    c.lwsp a0, 252(sp)
    c.jr a0
    c.jr ra
    c.mv a0, a1
    c.ebreak
    c.jalr a0
    c.add a0, a1
    c.swsp a0, 252(sp)
