#!/usr/bin/python3
"""Runs the real Orca inside the caller's session bus with orca_speech_recorder as its only speech
factory, so what it would speak lands in GRELLNOR_SPEECH_LOG.

    run_orca.py PREFS_DIR

Started through Orca's own modules, not /usr/bin/orca, whose --replace ends every Orca of the user
by name. PREFS_DIR is a folder of the test's own for Orca's settings.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def main():
    from orca import orca

    manager = orca.getSettingsManager()
    # Nothing but speech: no braille display, no sounds, no key echo beyond Orca's default, no
    # tutorial hints that would vary with the timing of the keys.
    manager.activate(sys.argv[1], {
        "speechServerFactory": "orca_speech_recorder",
        "speechFactoryModules": ["orca_speech_recorder"],
        "enableSpeech": True,
        "enableBraille": False,
        "enableSound": False,
        "enableTutorialMessages": False,
        "enableMnemonicSpeaking": False,
        "enablePositionSpeaking": False,
    })
    return orca.main()


if __name__ == "__main__":
    sys.exit(main())
