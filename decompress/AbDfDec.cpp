#include "decompress/AbDfDec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>

#include "decompress/AbDfHufD.h"
#include "decompress/AbDfOutW.h"
#include "decompress/AbDfStrm.h"

namespace {

[[noreturn]] void Fail(const char* message)
{
    throw EAbInternalInflateError(message);
}

[[noreturn]] void FailSpecial(std::uint32_t entry)
{
    switch (static_cast<TAbDfSpecial>(entry >> 16)) {
    case dfsBadDistance: Fail("decoded an invalid distance symbol: greater than 29 [DecodeData]");
    case dfsBadDistance64:
        // A slot no code reaches yields an impossible bit count, which the bit reader refuses.
        Fail("count of bits must be between 1 and 32 inclusive [TAbDfInBitStream.DiscardBits]");
    case dfsBadCodeLength: Fail("decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}");
    case dfsEndOfBlock:
    case dfsBadLength: break;
    }
    Fail("decoded an invalid length symbol: greater than 285 [DecodeData]");
}

inline std::uint64_t Load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// The fast loop needs this many unread bytes when it starts a symbol: up to three word loads
// follow (after the check, before a Deflate64 distance, before the next lookup), each of which
// may advance by seven bytes, and all must stay inside the data read from the source.
constexpr std::ptrdiff_t kFastInput = 32;

// Decodes symbols while the input holds kFastInput bytes. Bits live in a 64-bit register that
// is refilled without branches to 56..63 bits: one refill covers a whole Deflate match
// (15 + 5 + 15 + 13 bits); Deflate64 (16 extra length bits, 14 extra distance bits) refills once
// more before the distance. Returns true at the end of the block, false when the input runs
// low (the careful loop takes over).
template <bool Deflate64>
bool DecodeFast(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TAbDfFastTable& lit,
                const TAbDfFastTable& dist)
{
    std::uint64_t bitbuf = bits.FBitBuf;
    unsigned bitcount = bits.FBitCount;
    const std::uint8_t* in = bits.FPos;
    const std::uint8_t* const inLimit = bits.FEnd - kFastInput;
    std::uint8_t* out = window.FCurrent;
    std::uint8_t* threshold = window.FThreshold;
    std::uint8_t* const start = window.FBuffer;
    const std::uint32_t* const litEntries = lit.Entries.data();
    const std::uint32_t litMask = lit.PrimaryMask;
    const unsigned litBits = lit.PrimaryBits;
    const std::uint32_t* const distEntries = dist.Entries.data();
    const std::uint32_t distMask = dist.PrimaryMask;
    const unsigned distBits = dist.PrimaryBits;

    auto refill = [&] {
        bitbuf |= Load64(in) << bitcount;
        in += (63 - bitcount) >> 3;
        bitcount |= 56;
    };
    auto lookup = [](const std::uint32_t* entries, std::uint32_t mask, unsigned primary,
                     std::uint64_t b) {
        std::uint32_t e = entries[b & mask];
        if (e & AbDfSubtableFlag) [[unlikely]]
            e = entries[(e >> 16) + ((b >> primary) & ((1u << ((e >> 8) & 0x1F)) - 1))];
        return e;
    };
    auto save = [&] {
        bits.FBitBuf = bitbuf;
        bits.FBitCount = bitcount;
        bits.FPos = const_cast<std::uint8_t*>(in);
        window.FCurrent = out;
    };

    // One literal entry: one or two bytes, then its bits consumed.
    auto literals = [&](std::uint32_t entry) {
        // The second byte is stored either way (the window has slack behind the threshold)
        // and kept only for a pair.
        const auto bytes = static_cast<std::uint16_t>(entry >> 16);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, &bytes, 2);
        } else {
            out[0] = static_cast<std::uint8_t>(bytes);
            out[1] = static_cast<std::uint8_t>(bytes >> 8);
        }
        out += 1 + ((entry & AbDfPairFlag) >> 12);
        if (out >= threshold) [[unlikely]] {
            // A literal is appended before its code is consumed: a stop at the output limit
            // leaves the source before that code. Of a pair, the literal that reached the
            // threshold counts: the first alone (the second is decoded again after a slide),
            // or the second with the first code consumed.
            if (entry & AbDfPairFlag) {
                const unsigned first = (entry >> 8) & 0xF;
                if (out - 1 >= threshold) {
                    --out;
                    entry = (entry & ~0xFFu) | first;
                } else {
                    bitbuf >>= first;
                    bitcount -= first;
                    entry -= first;
                }
            }
            save();
            window.Checkpoint();
            out = window.FCurrent;
        }
        // Code lengths stay below 64: the shift needs no mask of its own.
        bitbuf >>= entry & 63;
        bitcount -= entry & 0xFF;
    };

    if (in > inLimit)
        return false;
    refill();
    std::uint32_t e = lookup(litEntries, litMask, litBits, bitbuf);
    for (;;) {
        if (e & AbDfLiteralFlag) [[likely]] {
            // Two literal entries per refill: a refill leaves at least 56 bits, and each
            // code takes at most 15, so the lookups after the first and the second entry
            // still see whole codes. Each is made before the refill, so the two overlap.
            literals(e);
            e = lookup(litEntries, litMask, litBits, bitbuf);
            if (e & AbDfLiteralFlag) [[likely]] {
                literals(e);
                e = lookup(litEntries, litMask, litBits, bitbuf);
            }
            if (in > inLimit) [[unlikely]]
                break;
            refill();
            continue;
        } else if (!(e & AbDfSpecialFlag)) [[likely]] {
            // Length: base plus the extra bits that follow the code.
            unsigned used = e & 0xFF;
            unsigned extra = (e >> 8) & 0x1F;
            const std::uint32_t length =
                (e >> 16) + static_cast<std::uint32_t>((bitbuf >> used) & ((1ull << extra) - 1));
            bitbuf >>= used + extra;
            bitcount -= used + extra;
            if constexpr (Deflate64)
                refill();

            e = lookup(distEntries, distMask, distBits, bitbuf);
            if (e & AbDfSpecialFlag) [[unlikely]] {
                save();
                FailSpecial(e);
            }
            used = e & 0xFF;
            extra = (e >> 8) & 0x1F;
            const std::uint32_t distance =
                (e >> 16) + static_cast<std::uint32_t>((bitbuf >> used) & ((1ull << extra) - 1));
            bitbuf >>= used + extra;
            bitcount -= used + extra;
            if (distance > static_cast<std::uint32_t>(out - start)) [[unlikely]] {
                save();
                TAbDfOutputWindow::DistanceTooFar();
            }

            // Look the next symbol up before copying, so the two overlap.
            refill();
            const std::uint32_t next = lookup(litEntries, litMask, litBits, bitbuf);

            // The window has slack behind the spare area, so copies may run a few bytes past
            // the match; later output overwrites them.
            const std::uint8_t* from = out - distance;
            std::uint8_t* const end = out + length;
            if (distance >= 16) {
                do {
                    std::memcpy(out, from, 16);
                    out += 16;
                    from += 16;
                } while (out < end);
            } else if (distance >= 8) {
                do {
                    std::memcpy(out, from, 8);
                    out += 8;
                    from += 8;
                } while (out < end);
            } else if (distance == 1) {
                std::memset(out, *from, length);
            } else {
                do {
                    *out++ = *from++;
                } while (out < end);
            }
            out = end;
            if (out >= threshold) [[unlikely]] {
                save();
                window.Checkpoint();
                out = window.FCurrent;
            }
            if (in > inLimit) [[unlikely]]
                break;
            e = next;
            continue;
        } else {
            if ((e >> 16) != dfsEndOfBlock) {
                save();
                FailSpecial(e);
            }
            bitbuf >>= e & 0xFF;
            bitcount -= e & 0xFF;
            save();
            return true;
        }
    }
    save();
    return false;
}

// One symbol near the end of the input, through the checked bit reader: running out of input
// raises its error here, exactly where the consumed bits run past the end. Returns true at the
// end of the block.
bool DecodeCareful(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TAbDfFastTable& lit,
                   bool deflate64, const TAbDfFastTable& dist)
{
    const int litPeek = std::min(32, lit.LookupBitLength + (deflate64 ? 16 : 5));
    const std::uint32_t peeked = bits.PeekBits(litPeek);
    std::uint32_t e = AbDfLookup(lit, peeked);
    const int used = static_cast<int>(e & 0xFF);
    if (e & AbDfSpecialFlag) {
        if ((e >> 16) != dfsEndOfBlock)
            FailSpecial(e);
        bits.DiscardBits(used);
        return true;
    }
    if (e & AbDfLiteralFlag) {
        // Of a pair, only the first literal: the second may lie past the end of the input.
        window.AppendByte(static_cast<std::uint8_t>(e >> 16));
        bits.DiscardBits(e & AbDfPairFlag ? static_cast<int>((e >> 8) & 0xF) : used);
        return false;
    }
    int extra = static_cast<int>((e >> 8) & 0x1F);
    const std::uint32_t length = (e >> 16) + ((peeked >> used) & BitMask[extra]);
    bits.DiscardBits(used + extra);

    const int distPeek = std::min(32, dist.LookupBitLength + 14);
    const std::uint32_t dpeek = bits.PeekBits(distPeek);
    e = AbDfLookup(dist, dpeek);
    if (e & AbDfSpecialFlag)
        FailSpecial(e);
    const int dused = static_cast<int>(e & 0xFF);
    extra = static_cast<int>((e >> 8) & 0x1F);
    const std::uint32_t distance = (e >> 16) + ((dpeek >> dused) & BitMask[extra]);
    bits.DiscardBits(dused + extra);
    window.CopyMatch(length, distance);
    return false;
}

}  // namespace

void DecodeData(TAbDfInBitStream& Bits, TAbDfOutputWindow& Window, const TAbDfFastTable& LitLen,
                bool Deflate64, const TAbDfFastTable& Distance)
{
    for (;;) {
        if (Bits.FEnd - Bits.FPos >= kFastInput) {
            const bool done = Deflate64 ? DecodeFast<true>(Bits, Window, LitLen, Distance)
                                        : DecodeFast<false>(Bits, Window, LitLen, Distance);
            if (done)
                return;
            continue;
        }
        if (DecodeCareful(Bits, Window, LitLen, Deflate64, Distance))
            return;
    }
}

void InflateStoredBlock(TAbDfInBitStream& Bits, TAbDfOutputWindow& Window)
{
    Bits.SkipToByteBoundary();
    std::uint8_t header[4];
    Bits.ReadBuffer(header, 4);
    const std::uint32_t len = header[0] | (header[1] << 8);
    const std::uint32_t nlen = header[2] | (header[3] << 8);
    if ((len ^ 0xFFFFu) != nlen)
        Fail("invalid stored block (length and NOT length do not match) [InflateStoredBlock]");
    constexpr std::uint32_t kPiece = 16384;
    std::uint8_t work[kPiece];
    for (std::uint32_t left = len; left > 0;) {
        const std::uint32_t piece = left < kPiece ? left : kPiece;
        Bits.ReadBuffer(work, piece);
        Window.AppendBuffer(work, piece);
        left -= piece;
    }
}

void InflateFixedBlock(TAbDfInBitStream& Bits, TAbDfOutputWindow& Window, bool Deflate64)
{
    DecodeData(Bits, Window, AbDfFixedLitLenTable(Deflate64), Deflate64,
               AbDfFixedDistanceTable(Deflate64));
}

void ReadLitDistCodeLengths(TAbDfInBitStream& Bits, const TAbDfFastTable& CodeLengthTree,
                            std::uint8_t* Lengths, int Count)
{
    const int lookup = CodeLengthTree.LookupBitLength;
    int n = 0;
    while (n < Count) {
        const std::uint32_t peeked = Bits.PeekBits(lookup + 7);
        const std::uint32_t e = AbDfLookup(CodeLengthTree, peeked);
        if (e & AbDfSpecialFlag)
            FailSpecial(e);
        const int used = static_cast<int>(e & 0xFF);
        const std::uint32_t symbol = e >> 16;
        if (used == 0 || used > lookup)
            Fail("decoded a code length out of range {ReadLitDistCodeLengths}");
        if (symbol <= 15) {
            Lengths[n++] = static_cast<std::uint8_t>(symbol);
            Bits.DiscardBits(used);
            continue;
        }
        std::uint8_t value = 0;
        int repeat;
        if (symbol == 16) {
            if (n == 0)
                Fail("repeat of the previous code length, but there is none "
                     "{ReadLitDistCodeLengths}");
            value = Lengths[n - 1];
            repeat = 3 + static_cast<int>((peeked >> used) & 3);
            Bits.DiscardBits(used + 2);
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>((peeked >> used) & 7);
            Bits.DiscardBits(used + 3);
        } else {
            repeat = 11 + static_cast<int>((peeked >> used) & 0x7F);
            Bits.DiscardBits(used + 7);
        }
        // A repeat may run past the end of the list; the surplus is dropped.
        for (; repeat > 0 && n < Count; --repeat)
            Lengths[n++] = value;
    }
}

void InflateDynamicBlock(TAbDfInBitStream& Bits, TAbDfOutputWindow& Window, bool Deflate64)
{
    const int hlit = Bits.ReadBits(5) + 257;
    const int hdist = Bits.ReadBits(5) + 1;
    const int hclen = Bits.ReadBits(4) + 4;
    if (hlit > 286)
        Fail("count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]");
    if (!Deflate64 && hdist > 30)
        Fail("count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]");

    std::uint8_t codeLengths[19] = {};
    for (int i = 0; i < hclen; ++i)
        codeLengths[CodeLengthOrder[i]] = static_cast<std::uint8_t>(Bits.ReadBits(3));
    TAbDfFastTable codeLengthTree;
    AbDfBuildFastTable(codeLengthTree, codeLengths, 19, TAbDfTableKind::CodeLength);

    std::uint8_t lengths[286 + 32] = {};
    ReadLitDistCodeLengths(Bits, codeLengthTree, lengths, hlit + hdist);

    TAbDfFastTable litLen;
    TAbDfFastTable distance;
    AbDfBuildFastTable(litLen, lengths, hlit,
                       Deflate64 ? TAbDfTableKind::LitLen64 : TAbDfTableKind::LitLen);
    AbDfBuildFastTable(distance, lengths + hlit, hdist,
                       Deflate64 ? TAbDfTableKind::Distance64 : TAbDfTableKind::Distance);
    DecodeData(Bits, Window, litLen, Deflate64, distance);
}

std::uint32_t Inflate(TStream* Source, TStream* Dest, TAbDeflateHelper* Helper)
{
    AbAssert(Source != nullptr && Dest != nullptr, "Inflate: both streams must be given");

    auto work = std::make_unique<TAbDeflateHelper>();
    if (Helper)
        work->CopySettingsFrom(*Helper);
    const std::int64_t sourceStart = Source->Position();
    const std::int64_t destStart = Dest->Position();
    if (!work->OnReadProgress())
        work->SetInputSize(0);
    else if (work->InputSize() == -1)
        work->SetInputSize(Source->Size());

    std::unique_ptr<TAbLogger> log;
    if (!work->LogFileName().empty()) {
        log = std::make_unique<TAbLogger>(work->LogFileName());
        log->WriteLine("INFLATING STREAM...");
        log->WriteLine("Need to recompile the app with UseLogging turned on");
    }

    const std::int32_t flags = work->Flags();
    const bool deflate64 = (flags & FlagDeflate64) != 0;
    const bool countOnly = (flags & FlagCountOnly) != 0;
    std::unique_ptr<TAbDfInBitStream> bits;
    std::unique_ptr<TAbDfOutputWindow> window;
    std::uint32_t result = 0;
    std::exception_ptr failure;
    try {
        bits =
            std::make_unique<TAbDfInBitStream>(Source, work->OnReadProgress(), work->InputSize());
        window = std::make_unique<TAbDfOutputWindow>(Dest, deflate64, (flags & FlagAdler32) == 0,
                                                     static_cast<std::int32_t>(work->OutputLimit()),
                                                     countOnly, log.get());
        bool last;
        do {
            last = bits->ReadBit();
            switch (bits->ReadBits(2)) {
            case 0:
                InflateStoredBlock(*bits, *window);
                // Stored data has no limit check of its own; a stream of stored blocks stops
                // at the next block once the limit is reached.
                if (!last)
                    window->CheckLimitAfterStored();
                break;
            case 1: InflateFixedBlock(*bits, *window, deflate64); break;
            case 2: InflateDynamicBlock(*bits, *window, deflate64); break;
            default: Fail("starting new block, but invalid block type [Inflate]");
            }
        } while (!last);
        result = window->FinalChecksum();
        if (countOnly && Helper)
            Helper->SetOutputProduced(window->OutputPosition());
    } catch (const EAbPartSizedInflate&) {
        result = 0;
    } catch (const EAbAbortProgress&) {
        result = 0;
    } catch (const EAbInternalInflateError& e) {
        if (log)
            log->WriteLine(Format("Internal exception raised: %s", e.Message.c_str()));
        failure = std::make_exception_ptr(EAbInflateError(e.Message));
    } catch (...) {
        failure = std::current_exception();
    }

    // Release in order: the window writes out what it holds, then the bit reader puts the
    // source on the first unused byte. Their own failures count only when nothing failed before.
    work.reset();
    try {
        if (window)
            window->Close();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    window.reset();
    try {
        if (bits)
            bits->Close();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    bits.reset();
    log.reset();
    if (failure)
        std::rethrow_exception(failure);

    if (Helper) {
        if (!countOnly)
            Helper->SetOutputProduced(Dest->Position() - destStart);
        Helper->SetInputUsed(Source->Position() - sourceStart);
    }
    return result;
}
