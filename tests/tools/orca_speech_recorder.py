"""A speech factory for Orca that writes each utterance to a file instead of a sound device.

Orca imports it by module name (settings.speechServerFactory). Each utterance becomes one line of
the file named by GRELLNOR_SPEECH_LOG, flushed at once so a test can wait for it; a spoken
character is written as "char: X" and a key echo as "key: NAME", so a test can tell a typed
character from a sentence.
speech-dispatcher, Orca's own factory, hangs without a sound device.
"""
import os

from orca import speechserver


def _text_of(text):
    # Orca hands over plain text, or a list of pieces for a voice change within one utterance.
    if isinstance(text, (list, tuple)):
        return " ".join(_text_of(piece) for piece in text if isinstance(piece, (str, list, tuple)))
    return str(text) if text is not None else ""


class SpeechServer(speechserver.SpeechServer):
    _active = None

    @staticmethod
    def getFactoryName():
        return "Grellnor test recorder"

    @staticmethod
    def getSpeechServers():
        return [SpeechServer._server()]

    @staticmethod
    def getSpeechServer(info=None):
        return SpeechServer._server()

    @staticmethod
    def shutdownActiveServers():
        pass

    @staticmethod
    def _server():
        if SpeechServer._active is None:
            SpeechServer._active = SpeechServer()
        return SpeechServer._active

    def __init__(self):
        super().__init__()
        self._log = open(os.environ["GRELLNOR_SPEECH_LOG"], "a", encoding="utf-8", buffering=1)

    def _write(self, line):
        line = " ".join(line.split())
        if line:
            self._log.write(line + "\n")

    def getInfo(self):
        return ["Grellnor test recorder", "recorder"]

    def getVoiceFamilies(self):
        return [speechserver.VoiceFamily({speechserver.VoiceFamily.NAME: "recorder",
                                          speechserver.VoiceFamily.LANG: "en",
                                          speechserver.VoiceFamily.DIALECT: "",
                                          speechserver.VoiceFamily.VARIANT: None})]

    def speak(self, text=None, acss=None, interrupt=True):
        self._write(_text_of(text))

    def speakCharacter(self, character, acss=None):
        self._write("char: " + _text_of(character))

    def speakKeyEvent(self, event, acss=None):
        name = getattr(event, "event_string", "") or ""
        self._write("key: " + name)

    def sayAll(self, utteranceIterator, progressCallback):
        for context, acss in utteranceIterator:
            self._write(_text_of(context.utterance))
            progressCallback(context, speechserver.SayAllContext.COMPLETED)
