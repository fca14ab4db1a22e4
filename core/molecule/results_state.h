// Whether a molecule's kept results describe the molecule as it is, and which molecule they were made for.
#pragma once

#include <cstdint>

// The results (properties, charges, dipole, orbital energies, modes, surfaces) are current while they
// describe the molecule as it is: drawn, labelled and saved as its own. An edit makes them pending: kept, but
// neither drawn, labelled nor saved as current, until an analysis read back, or a step back to the molecule
// they describe, makes them current again. The molecule is named by its ResultsKey (0: none).
class CResultsState {
  public:
    bool IsCurrent() const { return current_; }
    // An edit of what the results describe (atoms, bonds, charges, geometry).
    void Edit() { current_ = false; }
    // An analysis read back for the molecule `key`; true when the results had described another one (their
    // surfaces do not belong to these results).
    bool Analyse(uint64_t key) {
        const bool other = key != key_;
        key_ = key, current_ = true;
        return other;
    }
    // Back at the molecule `key` (Undo): current again when the results describe it; true then.
    bool Return(uint64_t key) {
        if (key == 0 || key != key_) return false;
        current_ = true;
        return true;
    }
    // A molecule set up as analysed (after a save by tests and benches): taken as current without a look.
    void TakeAsCurrent() { current_ = true; }

    // A stored molecule's text read: the molecule its results were made for, when the text names one (older
    // texts do not); settled once the folder is read (Settle).
    void Read(uint64_t key, bool named) { key_ = key, named_ = named, current_ = true; }
    // Whether the text read named the results' molecule, and whether that is `key`.
    bool Named() const { return named_; }
    bool Describes(uint64_t key) const { return key != 0 && key == key_; }
    // The folder read: current for the molecule `key`, or pending.
    void Settle(bool current, uint64_t key) {
        named_ = false, current_ = current;
        if (current) key_ = key;
    }
    // What a save keeps for the molecule `key` as it is: the key while current, 0 while pending.
    uint64_t Stored(uint64_t key) const { return current_ ? key : 0; }

  private:
    bool current_ = true;
    bool named_ = false;  // the text read named the molecule (settled at the end of the read)
    uint64_t key_ = 0;    // the molecule the results were made for
};
