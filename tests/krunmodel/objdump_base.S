# An empty text section whose attributes name the architecture and the privileged
# architecture the toolchain's firmware declares; the disassembler test replaces its
# contents with the words it compares. Built once more declaring version 1.12, under which the
# toolchain names the registers that version added.
	.attribute priv_spec, 1
#ifndef KRUN_PRIV_SPEC_MINOR
#define KRUN_PRIV_SPEC_MINOR 11
#endif
	.attribute priv_spec_minor, KRUN_PRIV_SPEC_MINOR
	.text
	.globl	_start
_start:
