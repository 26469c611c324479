"""whisper-cli as installed with the application: it runs from the installed
tree, picks the build this processor can run, the portable build holds no
instruction an older x86-64 processor lacks, and the package carries
whisper.cpp's licence."""
import email.parser
import fnmatch
import platform
import re
import subprocess

import pytest
from packtools import PROGRAM_DIR, REPO, WHISPER_BUILDS, run

MEDIA = REPO / "tests" / "fixtures" / "media"
WHISPER_LICENSE = REPO / "node_modules" / "nodejs-whisper" / "cpp" / "whisper.cpp" / "LICENSE"
X86_64 = platform.machine() == "x86_64"
# What the AVX2 build is compiled for.
AVX2_BUILD_NEEDS = {"avx", "avx2", "fma", "f16c", "bmi2"}


def cpu_flags():
    for line in open("/proc/cpuinfo", encoding="ascii", errors="replace"):
        if line.startswith("flags"):
            return set(line.split(":", 1)[1].split())
    return set()


def transcribe(program, folder):
    folder.mkdir()
    p = subprocess.run([str(program), "-m", str(MEDIA / "for-tests-ggml-tiny.bin"), "-f", str(MEDIA / "jfk.wav"),
                        "-l", "auto", "--output-srt", "--output-file", str(folder / "out")],
                       capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
    return p, sorted(f.name for f in folder.iterdir())


def test_installed_whisper_cli_transcribes_with_the_build_this_processor_can_run(installed, tmp_path):
    p, made = transcribe(installed / PROGRAM_DIR / "whisper-cli", tmp_path / "out")
    assert (p.returncode, made) == (0, ["out.srt"]), p.stderr[-2000:]
    info = re.search(r"^system_info: .*$", p.stderr, re.MULTILINE).group(0)
    if X86_64:
        # The kernel lists the AVX family only when it saves those registers too.
        assert ("AVX2 = 1" in info) == (AVX2_BUILD_NEEDS <= cpu_flags()), info


@pytest.mark.parametrize("started_as", ["the installed file", "a link in another folder"])
def test_installed_whisper_cli_finds_its_builds_however_it_is_started(installed, tmp_path, started_as):
    program = installed / PROGRAM_DIR / "whisper-cli"
    if started_as == "a link in another folder":
        (tmp_path / "bin").mkdir()
        (tmp_path / "bin" / "whisper-cli").symlink_to(program)
        program = tmp_path / "bin" / "whisper-cli"
    p = subprocess.run([str(program), "--help"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert p.returncode == 0, p.stderr
    assert "usage:" in p.stderr and "--output-srt" in p.stderr


# Instructions that the first x86-64 processors lack (the x86-64 baseline has
# SSE and SSE2 only), by their disassembled names; a name may carry a size
# suffix. tzcnt is missing on purpose: compilers write `rep bsf` that way,
# which older processors run as bsf.
NEWER_INSTRUCTIONS = set("""
    addsubpd addsubps haddpd haddps hsubpd hsubps lddqu movddup movshdup movsldup fisttp monitor mwait
    pabsb pabsd pabsw palignr phaddd phaddsw phaddw phsubd phsubsw phsubw pmaddubsw pmulhrsw pshufb
    psignb psignd psignw
    blendpd blendps blendvpd blendvps dppd dpps extractps insertps movntdqa mpsadbw packusdw pblendvb
    pblendw pcmpeqq pextrb pextrd pextrq phminposuw pinsrb pinsrd pinsrq pmaxsb pmaxsd pmaxud pmaxuw
    pminsb pminsd pminud pminuw pmuldq pmulld ptest roundpd roundps roundsd roundss
    crc32 pcmpestri pcmpestrm pcmpistri pcmpistrm pcmpgtq popcnt
    andn bextr blsi blsmsk blsr bzhi lzcnt mulx pdep pext rorx sarx shlx shrx movbe adcx adox
    aesdec aesdeclast aesenc aesenclast aesimc aeskeygenassist pclmulqdq rdrand rdseed xgetbv
    sha1msg1 sha1msg2 sha1nexte sha1rnds4 sha256msg1 sha256msg2 sha256rnds2 ldtilecfg sttilecfg tilerelease
""".split())
# Functions that ask the processor before they use a newer instruction.
CHECKED_AT_RUN_TIME = {"lzcnt": "ma_dr_flac__"}  # miniaudio's FLAC decoder


def newer_instruction(mnemonic, operands):
    if mnemonic.startswith(("v", "k", "tile", "pmovsx", "pmovzx")) or re.search(r"%[yz]mm|%k[0-7]", operands):
        return mnemonic  # AVX, FMA, F16C, AVX-512, AMX, SSE4.1's widening moves
    for name in (mnemonic, mnemonic[:-1]):
        if name in NEWER_INSTRUCTIONS:
            return name
    return None


@pytest.mark.skipif(not X86_64, reason="the portable build exists on x86-64 only")
def test_portable_build_has_no_instruction_older_x86_64_processors_lack(installed):
    listing = run("objdump", "-d", "-C", "--no-show-raw-insn", installed / PROGRAM_DIR / "whisper/whisper-cli-baseline")
    function, found = None, {}
    for line in listing.stdout.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if head:
            function = head.group(1)
            continue
        fields = line.split("\t")
        if len(fields) < 2 or not fields[1].strip():
            continue
        mnemonic, _, operands = fields[1].strip().partition(" ")
        name = newer_instruction(mnemonic, operands)
        if name and not function.startswith(CHECKED_AT_RUN_TIME.get(name, "\0")):
            found.setdefault(name, set()).add(function)
    assert found == {}


@pytest.mark.skipif(not X86_64, reason="the portable build exists on x86-64 only")
def test_portable_build_transcribes(installed, tmp_path):
    p, made = transcribe(installed / PROGRAM_DIR / "whisper/whisper-cli-baseline", tmp_path / "out")
    assert (p.returncode, made) == (0, ["out.srt"]), p.stderr[-2000:]
    assert "AVX" not in re.search(r"^system_info: .*$", p.stderr, re.MULTILINE).group(0)


def copyright_paragraphs(text):
    return [email.parser.Parser().parsestr(block) for block in text.strip().split("\n\n")]


def test_package_copyright_file_carries_whisper_cpp_licence_for_its_programs(unpacked):
    paragraphs = copyright_paragraphs((unpacked / "usr/share/doc/kavrinvideo/copyright").read_text(encoding="utf-8"))
    assert paragraphs[0]["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    whisper = [p for p in paragraphs[1:] if p["License"] and p["License"].startswith("MIT")]
    assert len(whisper) == 1
    covered = whisper[0]["Files"].split()
    for build in WHISPER_BUILDS:
        path = f"usr/{PROGRAM_DIR}/{build}"
        assert (unpacked / path).is_file() and any(fnmatch.fnmatch(path, glob) for glob in covered), path
    # The licence text below its title line, in Debian's indented form.
    title, _, body = WHISPER_LICENSE.read_text(encoding="utf-8").strip().partition("\n")
    assert title.strip() == "MIT License"
    name, *lines = whisper[0]["License"].split("\n")
    assert name.strip() == "MIT"
    assert ["" if line.strip() == "." else line.strip() for line in lines] == \
        [line.strip() for line in body.strip().split("\n")]
