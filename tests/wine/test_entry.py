"""The real .exe under Wine: banner, options, the failure report and exit codes."""
import harness
from output import BANNER, CHECKING, report
from release_server import ReleaseServer


class Entry(harness.WineTest):
    def test_empty_server_fails_with_the_report_and_exit_code_1(self):
        # Standard input at its end: the report, the prompt, and the end at once.
        r = self.wine.run(["--server", ""], stdin=b"")
        expected = BANNER + CHECKING + report(
            "couldn't reach  (bad uri: /api/app-version is missing scheme)")
        self.assertEqual(r.stdout, expected)
        self.assertEqual(r.code, 1)

    def test_no_standard_input_at_all_still_ends(self):
        r = self.wine.run(["--server", "http://127.0.0.1:9"], stdin=None)
        self.assertEqual(r.stdout, BANNER + CHECKING + report(
            "couldn't reach http://127.0.0.1:9 (configured for https only: "
            "http://127.0.0.1:9/api/app-version)"))
        self.assertEqual(r.code, 1)

    def test_option_word_in_element_0_counts(self):
        # The command line's first element is the program path as the command line names
        # it: here "--uninstall", so the uninstall road runs and asks first.
        r = self.wine.run(raw="--uninstall", stdin=b"n\n")
        self.assertEqual(r.stdout, BANNER + b"  Remove Vexlo Connect from this PC? [y/N] "
                         b"  Nothing changed.\n")
        self.assertEqual(r.code, 0)

    def test_the_product_build_does_not_trust_the_test_ca(self):
        # The test build trusts the throwaway CA; the product, built without it, refuses it.
        with ReleaseServer() as server:
            server.release("1.0", b"PK")
            r = self.wine.run(["--server", server.url], program=self.wine.product, stdin=b"")
            self.assertEqual(r.code, 1)
            head = BANNER + CHECKING + f"\n  Something went wrong: couldn't reach {server.url} (tls: ".encode()
            self.assertTrue(r.stdout.startswith(head), r.stdout[-300:])
            self.assertIn(b"certificate verify failed", r.stdout)
            self.assertEqual(server.requests, [])

    def test_option_words_match_exactly(self):
        for word in ["--Uninstall", "-uninstall", "/uninstall", "--uninstall=1", "--uninstal"]:
            with self.subTest(word=word):
                r = self.wine.run([word, "--server", ""], stdin=b"")
                self.assertTrue(r.stdout.startswith(BANNER + CHECKING), r)
                self.assertEqual(r.code, 1)


if __name__ == "__main__":
    harness.main()
