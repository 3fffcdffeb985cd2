#pragma once

// The names a replacement gives its temporaries beside the destination, the
// mark they carry there, and the rule by which a later replacement removes
// what a killed writer left. Shared by the file services' own sources only.
//
// The rule: nothing is removed unless it is provably an abandoned temporary
// of this very destination. That is a regular file with no other name, at
// one of the names kept for the destination (or a random name of their
// pattern), whose lock (flock) nobody holds, owned by this user or by the
// destination's owner, and carrying the mark: the extended attribute
// user.quillara.replacement holding "<its own inode>/<the destination's
// name>". A copy of a marked file is not marked (another inode), a mark
// naming another destination is another's, and a file at its destination's
// name is never looked at, whatever mark it carries. A temporary keeps write
// permission for its owner while it is marked, so that the mark can always
// be taken off; its final mode comes after.
//
// Only where the file system keeps no extended attributes does a guess stand
// for the mark, and only at the hidden names no user picks: the sticky bit,
// which a temporary is created with and keeps until it has its destination's
// name, or on FUSE, which drops that bit at creation, the state of one just
// created (empty, 0600, this user's). At the visible names ("<name>.tmp")
// nothing is guessed: there a killed writer's temporary stays, and the next
// replacement takes the next name. Where attributes are kept, a writer killed
// between a named temporary's creation and its mark leaves it empty and
// unmarked; where the kernel has unnamed files (O_TMPFILE), a temporary is
// marked before it has any name and that cannot happen.
//
// Every name fits in NAME_MAX bytes: the destination's name is shortened,
// never inside a UTF-8 character, where a suffix would not fit.

#include <QByteArray>

#include <functional>

struct stat;

namespace ReplacementTemporaries {

// Hidden names (".<name>.XXXXXX") or visible ones ("<name>.tmp", ".tmp.N").
enum class Naming { Hidden, Suffixed };

// What marks a temporary: the attribute, the sticky bit where the file
// system keeps no attributes, or nothing (the attribute was refused).
enum class Mark { None, Attribute, StickyBit };

// Names kept for the temporaries of one destination: as many writers of one
// file at once before the next takes a random name.
constexpr int keptNames = 8;

// The kept name number slot for a temporary of name.
QByteArray keptName(const QByteArray& name, int slot, Naming naming);

// Puts the attribute naming destination on the open file. StickyBit where
// the file system keeps no attributes (the caller keeps that bit on the
// file), None when the attribute was refused otherwise (errno).
Mark putMark(int descriptor, const QByteArray& destination);
// Takes the attribute off; false with errno when it could not be.
bool takeMark(int descriptor);

// A lock that tells a writer at work from one that was killed; false only
// when another holds it (a file system without locks takes none).
bool lockOrNoLocks(int descriptor);

// A new temporary at candidate in folder, created empty and 0600 with the
// sticky bit, locked and marked for destination (how, in *mark); -1 with
// errno, EEXIST also when another writer took it for abandoned in the moment
// before the lock.
int createMarked(int folder, const QByteArray& candidate, const QByteArray& destination, Mark* mark);

// Puts a temporary of name at one of the names kept for it: make(candidate)
// puts it there and fails with EEXIST when the name is taken. An abandoned
// temporary at a kept name is removed; so are those at the kept names above
// the one taken, so that every leftover goes with the next replacement.
// When every kept name holds a writer at work or anything that is not ours
// to remove, the temporary takes a name no one can foresee, never waiting;
// abandoned temporaries at such names go then.
bool claimName(int folder, const QByteArray& name, Naming naming,
               const std::function<bool(const QByteArray&)>& make, QByteArray* claimed);

} // namespace ReplacementTemporaries
