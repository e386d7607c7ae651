#!/usr/bin/env python3
"""The web page in a real browser: headless Chromium driven by Selenium (Debian's chromium,
chromium-driver and python3-selenium) against build/clubhouse.

Two pages log in, one creates a chess game, the other joins it from the list, they play two moves
each by clicking squares, a third page watches, and after every move each page's drawn board must
match both the server's text drawing in that page and the position the moves make. A telnet
client chats and names a game with markup, which no page may run. Then white quits and black goes
back to the lobby. --screenshots DIR saves a game in progress at 1280x720 and at 400x800.

Usage: browser_test.py --server build/clubhouse [--screenshots DIR]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WAIT_SECONDS = 15
LOGIN_PROMPT = b'Enter your login name (only "tulip" works): '
CHAT_MARKUP = '<img src=x onerror="window.pwned=1">'
GAME_MARKUP = "<img/src=x/onerror=pwned=2>"
WEB_MARKUP = "<b>bold</b><img src=y onerror=pwned=3>"
START_CHESS = ["RNBQKBNR", "PPPPPPPP", "........", "........", "........", "........", "pppppppp",
               "rnbqkbnr"]
# Two moves each as column, row, column, row: white's queen pawn and king's knight, black's king
# pawn and queen's knight.
MOVES = [(3, 6, 3, 4), (4, 1, 4, 3), (6, 7, 5, 5), (1, 0, 2, 2)]
GLYPHS = {"p": "\u265f", "n": "\u265e", "b": "\u265d", "r": "\u265c", "q": "\u265b", "k": "\u265a"}

results = {"passed": 0, "failed": 0}
FAILURE_SHOTS = os.environ.get("BROWSER_TEST_FAILURE_SHOTS", "")


def check(what, condition, detail=""):
    if condition:
        results["passed"] += 1
        print(f"ok: {what}")
    else:
        results["failed"] += 1
        print(f"FAILED: {what} {detail}")
    return condition


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Telnet:
    """A telnet user of the same server, over a plain socket."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS)
        self.received = b""

    def read_until(self, text):
        deadline = time.monotonic() + WAIT_SECONDS
        while text not in self.received:
            if time.monotonic() > deadline:
                raise AssertionError(f"telnet client never got {text!r}; it has {self.received[-300:]!r}")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError(f"the server closed the telnet client before {text!r}")
            self.received += chunk
        at = self.received.index(text) + len(text)
        taken, self.received = self.received[:at], self.received[at:]
        return taken

    def line(self, text):
        self.sock.sendall(text.encode() + b"\r\n")


class Page:
    """One browser window on the page."""

    def __init__(self, url, name, profile_root):
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--disable-dev-shm-usage", "--window-size=1280,720",
                         f"--user-data-dir={profile_root}/{name}"]:
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.name = name
        self.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                       options=options)
        self.set_viewport(1280, 720)
        self.driver.get(url)

    def set_viewport(self, width, height):
        """Sizes the window so that the page itself gets width by height."""
        self.driver.set_window_size(width, height)
        inner_width, inner_height = self.script("return [window.innerWidth, window.innerHeight];")
        self.driver.set_window_size(2 * width - inner_width, 2 * height - inner_height)

    def wait(self, what, condition):
        try:
            WebDriverWait(self.driver, WAIT_SECONDS, poll_frequency=0.05,
                          ignored_exceptions=[StaleElementReferenceException]).until(lambda _: condition())
            return True
        except Exception:  # a time-out, reported with what the page shows
            if FAILURE_SHOTS:
                self.driver.save_screenshot(os.path.join(FAILURE_SHOTS, f"failed-{self.name}.png"))
            raise AssertionError(f"{self.name}: waited in vain for {what}; status {self.text('status')!r}, "
                                 f"dialogue ends {self.dialogue()[-400:]!r}")

    def script(self, source, *arguments):
        return self.driver.execute_script(source, *arguments)

    def element(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.element(element_id).text

    def visible(self, element_id):
        return self.element(element_id).is_displayed()

    def dialogue(self):
        return self.script("return [...document.querySelectorAll('#dialogue .line')]"
                           ".map((line) => line.textContent).join('\\n');")

    def click(self, element_id):
        self.element(element_id).click()

    def type_line(self, text):
        field = self.element("line")
        field.clear()
        field.send_keys(text)
        field.send_keys(Keys.ENTER)

    def log_in(self):
        self.wait("the login button", lambda: self.element("login").is_enabled() and self.visible("login"))
        self.click("login")
        self.wait("the lobby", lambda: self.visible("lobby-part"))

    def game_button(self, list_id, name):
        for item in self.driver.find_elements(By.CSS_SELECTOR, f"#{list_id} li"):
            labels = item.find_elements(By.CSS_SELECTOR, ".name")
            if labels and labels[0].text == name:
                return item.find_element(By.TAG_NAME, "button")
        return None

    def drawn_board(self):
        """Each drawn square as what it shows: the letter the drawing has, read back from the piece."""
        return self.script("""
            return [...document.querySelectorAll('#board .square')].map((square) => {
              const piece = square.firstElementChild;
              return [Number(square.dataset.row), Number(square.dataset.column), piece.className,
                      piece.textContent.replace('\\uFE0E', '')];
            });""")

    def click_square(self, column, row):
        self.driver.find_element(By.CSS_SELECTOR, f'#board .square[data-column="{column}"][data-row="{row}"]').click()

    def my_turn(self):
        return self.script("return document.querySelector('#board.my-turn') !== null;")

    def markup_ran(self):
        """Whether markup sent as text became elements or ran: an image, or the flag its handler sets."""
        return self.script("return typeof window.pwned !== 'undefined' || "
                           "document.querySelectorAll('img, b').length > 0;")

    def close(self):
        self.driver.quit()


def chess_text(rows):
    lines = [f"{row} " + "".join(letter + " " for letter in rows[row]) for row in range(8)]
    return "\n".join(lines + ["  0 1 2 3 4 5 6 7"])


def letter_of(class_name, glyph):
    """The letter of the text drawing that a drawn square stands for."""
    if not class_name:
        return "."
    for letter, shown in GLYPHS.items():
        if glyph == shown:
            return letter if "white" in class_name else letter.upper()
    return "?"


def board_matches(page, rows):
    """Whether the page draws `rows`, and what it draws."""
    drawn = page.drawn_board()
    expected = [(row, column, rows[row][column]) for row in range(8) for column in range(8)]
    seen = [(row, column, letter_of(class_name, glyph)) for row, column, class_name, glyph in drawn]
    return seen == expected, seen


def apply(rows, move):
    from_column, from_row, to_column, to_row = move
    grid = [list(row) for row in rows]
    grid[to_row][to_column] = grid[from_row][from_column]
    grid[from_row][from_column] = "."
    return ["".join(row) for row in grid]


def last_drawing(page):
    """The server's last chess drawing in the page's dialogue: eight rows and the column numbers."""
    return page.script("""
        const lines = [...document.querySelectorAll('#dialogue .line')].map((line) => line.textContent);
        const footer = lines.lastIndexOf('  0 1 2 3 4 5 6 7');
        return footer < 8 ? '' : lines.slice(footer - 8, footer + 1).join('\\n');""")


def play(url, telnet_port, screenshots, profile_root):
    white = Page(url, "white", profile_root)
    black = Page(url, "black", profile_root)
    watcher = Page(url, "watcher", profile_root)
    pages = [white, black, watcher]
    try:
        for page in pages:
            page.log_in()
        check("three pages log in and reach the lobby", True)

        telnet = Telnet(telnet_port)
        telnet.read_until(LOGIN_PROMPT)
        telnet.line("tulip")
        telnet.read_until(b"% ")
        telnet.line(CHAT_MARKUP)
        telnet.read_until(b"% ")
        for page in pages:
            page.wait("the telnet user's chat", lambda p=page: CHAT_MARKUP in p.dialogue())
        telnet.line(f"create checkers {GAME_MARKUP}")
        telnet.read_until(b"You must now wait till someone joins your game")
        white.wait("the markup-named game in the list", lambda: white.game_button("waiting-games", GAME_MARKUP))
        white.type_line(WEB_MARKUP)
        black.wait("the web user's chat", lambda: WEB_MARKUP in black.dialogue())
        check("a web user's chat reaches a telnet user byte for byte",
              WEB_MARKUP.encode() in telnet.read_until(WEB_MARKUP.encode() + b"\r\n"))
        check("chat and game names with markup show as text and run nothing",
              not any(page.markup_ran() for page in pages))

        white.type_line("that was quite fun")
        white.wait("the command-word warning", lambda: white.visible("warning"))
        check("a chat line with a command word in it is held back with a warning",
              '"quit"' in white.text("warning-text"))
        white.click("warning-no")
        white.type_line("hello from the web")
        telnet.read_until(b"hello from the web\r\n")
        check("the held-back line was never sent", b"quite fun" not in telnet.received)

        white.element("game-name").send_keys("g1")
        white.driver.find_element(By.CSS_SELECTOR, '#create button[data-kind="chess"]').click()
        white.wait("the wait for a second player", lambda: "You must now wait till someone joins" in white.dialogue())
        check("the back-to-the-lobby button shows once the session has gone to a game", white.visible("back"))

        black.wait("g1 in the list of waiting games", lambda: black.game_button("waiting-games", "g1"))
        black.game_button("waiting-games", "g1").click()
        for page in (white, black):
            page.wait("the first board", lambda p=page: len(p.drawn_board()) == 64)
        watcher.wait("g1 in the list of games being played", lambda: watcher.game_button("running-games", "g1"))
        watcher.game_button("running-games", "g1").click()
        watcher.wait("the watch", lambda: "You will see the board when the next person moves" in watcher.dialogue())

        rows = START_CHESS
        matched, seen = board_matches(white, rows)
        check("the first board is drawn as the start position", matched and last_drawing(white) == chess_text(rows), seen)
        for number, move in enumerate(MOVES):
            mover = white if number % 2 == 0 else black
            mover.wait("the mover's turn", mover.my_turn)
            mover.click_square(move[0], move[1])
            mover.click_square(move[2], move[3])
            rows = apply(rows, move)
            for page in pages:
                page.wait(f"the board after move {number + 1}",
                          lambda p=page: last_drawing(p) == chess_text(rows) and board_matches(p, rows)[0])
            check(f"move {number + 1} by clicks: every page draws the server's drawing", True)
            if number == 1 and screenshots:
                white.wait("white's turn", white.my_turn)
                white.click_square(6, 7)  # shows a chosen from-square; the next click moves it
                white.driver.save_screenshot(os.path.join(screenshots, "web.png"))
                white.set_viewport(400, 800)
                white.driver.save_screenshot(os.path.join(screenshots, "web-phone.png"))
                white.set_viewport(1280, 720)
                white.click_square(6, 7)  # and chosen no more
        check("no page ran markup during the game", not any(page.markup_ran() for page in pages))

        white.wait("white's turn", white.my_turn)
        white.click("game-quit")
        black.wait("white's abort text", lambda: "White aborted game" in black.dialogue())
        black.wait("a plain back-to-the-lobby button", lambda: "plain" in black.element("back").get_attribute("class"))
        black.click("back")
        black.wait("the lobby of a new session", lambda: black.visible("lobby-part"))
        check("black goes back to the lobby in a new session that logged in again",
              black.dialogue().count("Welcome to the club.") == 2)
        check("white's page shows the end of its game", "Aborting game" in white.dialogue())
    finally:
        for page in pages:
            page.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default="build/clubhouse")
    parser.add_argument("--screenshots", default="")
    arguments = parser.parse_args()
    telnet_port, web_port = free_port(), free_port()
    profile_root = tempfile.mkdtemp(prefix="clubhouse-browser-")
    log = open(os.path.join(profile_root, "server.log"), "w")
    server = subprocess.Popen([arguments.server, "--no-console", "--port", str(telnet_port), "--web-port",
                               str(web_port)], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                socket.create_connection(("127.0.0.1", web_port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or server.poll() is not None:
                    raise
                time.sleep(0.05)
        play(f"http://localhost:{web_port}/", telnet_port, arguments.screenshots, profile_root)
    except AssertionError as failure:
        check("the scenario runs to its end", False, str(failure))
    finally:
        server.terminate()
        status = server.wait(timeout=10)
        check("the server stops in order on SIGTERM", status == 0, f"status {status}")
        log.close()
        if results["failed"]:
            with open(os.path.join(profile_root, "server.log")) as written:
                print("the server's output:\n" + written.read()[-3000:])
        shutil.rmtree(profile_root, ignore_errors=True)
    print(f"browser: {results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
