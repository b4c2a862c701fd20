// Test helper: a live pcscd with N virtual readers for the life of the object, so an
// end-to-end test is a few lines:
//
//   LiveTestbed bed(2);              // pcscd with "Tesmar Virtual Reader 0/1 00 00"
//   bed.insert(0, "iso");            // returns when pcscd sees the card
//   ... use bed.readerName(0) through PC/SC or the module ...
//
// The destructor stops pcscd and the reader server, also when the test failed. Tests
// that use it need the ctest property RESOURCE_LOCK pcscd (one pcscd at a time).
#pragma once

#include <string>
#include <vector>

class LiveTestbed {
public:
    // Throws std::runtime_error with the tool's message when the testbed cannot start
    // (for example because another pcscd is running).
    explicit LiveTestbed(int readers);
    ~LiveTestbed();
    LiveTestbed(const LiveTestbed&) = delete;
    LiveTestbed& operator=(const LiveTestbed&) = delete;

    const std::string& readerName(int index) const { return m_readers.at(static_cast<size_t>(index)); }
    const std::vector<std::string>& readerNames() const { return m_readers; }
    const std::string& stateDir() const { return m_stateDir; }

    void insert(int index, const std::string& cardType);
    void remove(int index);
    // The n-th command from now to the card in reader `index` fails with `kind`.
    void fault(int index, const std::string& kind, int nth, int amount = 0);
    // Gives reader `index` a PIN pad with `features` (tesmar-testbed pinpad) on which
    // `keys` will be typed.
    void pinpad(int index, const std::string& keys, const std::string& features = "all");
    // Stops pcscd and starts it again (the cards stay in their readers); returns when
    // pcscd lists the readers and sees the cards again. Clients' contexts die with it.
    void restartPcscd();
    // The cards' APDU log (PINs masked).
    std::string apduLog() const;

    // Runs the tool; returns its exit code, standard output in `out`.
    static int run(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr);

private:
    void must(const std::vector<std::string>& args);
    std::string m_stateDir;
    std::vector<std::string> m_readers;
};
