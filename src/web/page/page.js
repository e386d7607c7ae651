// The clubhouse page: one telnet-like session over a WebSocket, with buttons for what the lobby
// offers and the latest board drawn as a board. Every text that came from the server or from
// another user is put into the page as text (textContent), never as markup.
"use strict";

const MOVE_PROMPT = "What is your move? (?=help) ";
const LOGIN_PROMPT = /Enter your login name \(only "([^"]*)" works\): /;
const ABORT_TEXTS = ["Aborting game", "White aborted game", "Black aborted game"];
// The lobby's command words in the order it looks for them, anywhere in a line, even inside a
// word; "play" and "color" are chat like any other line.
const COMMAND_WORDS = ["create", "join", "watch", "quit", "play", "color"];
const ACTIVE_COMMANDS = ["create", "join", "watch", "quit"];
const KEPT_LINES = 3000;
const MESSAGE_BYTES = 1024;  // what the server takes in one WebSocket message
const GAMES_REFRESH_MS = 3000;

const CHESS_ROW = /^([0-7]) ((?:[.pnbrqkPNBRQK?] ){8})$/;
const CHESS_FOOTER = "  0 1 2 3 4 5 6 7";
const CHECKERS_COLUMNS = "    0   1   2   3   4   5   6   7";
const CHECKERS_RULE = "   --- --- --- --- --- --- --- ---";
const CHECKERS_ROW = /^([0-7]) \|((?: . \|){8}) ([0-7])$/;
// Filled glyphs for both sides, coloured by the style sheet; U+FE0E asks for text, not emoji.
const CHESS_GLYPHS = {p: "\u265F", n: "\u265E", b: "\u265D", r: "\u265C", q: "\u265B", k: "\u265A"};
const PIECE_NAMES = {p: "pawn", n: "knight", b: "bishop", r: "rook", q: "queen", k: "king"};

const $ = (id) => document.getElementById(id);
const encoder = new TextEncoder();

const session = {
  socket: null,
  decoder: null,
  phase: "connecting",  // connecting, login, lobby, game, ended, closed
  loginName: "",
  autoLogin: false,
  myTurn: false,
  carry: "",            // the end of the last text received, in which a prompt may have begun
  partial: null,        // the dialogue's last line, not yet ended
  recentLines: [],      // the last complete lines, where board drawings are looked for
  gameName: "",
  role: "",             // white, black or watcher
  selected: null,       // the from-square clicked, as [column, row]
  gamesText: "",        // the games as /games last gave them
};

const history = {lines: [], at: 0};

// ---- the lobby's reading of a line

function commandOf(line) {
  const word = COMMAND_WORDS.find((command) => line.includes(command));
  return ACTIVE_COMMANDS.includes(word) ? word : "";
}

function firstWord(line) {
  return line.trim().split(/\s+/)[0] || "";
}

// Why the lobby would take `line` as a command that its writer seems not to mean, or "".
function commandSurprise(line) {
  const command = commandOf(line);
  if (!command || firstWord(line) === command) return "";
  const outcome = {
    create: "try to create a game instead of being chat",
    join: "try to join a game instead of being chat",
    watch: "try to watch a game instead of being chat",
    quit: "end your session: you leave the server",
  }[command];
  return `The lobby finds "${command}" anywhere in a line, even inside a word, and takes the line as ` +
      `that command. Sent as it is, this line will ${outcome}.`;
}

function byteLength(text) {
  return encoder.encode(text).length;
}

// ---- the connection

function connect() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const socket = new WebSocket(`${scheme}//${location.host}/ws`);
  socket.binaryType = "arraybuffer";
  session.socket = socket;
  session.decoder = new TextDecoder("utf-8");
  socket.addEventListener("message", (event) => {
    if (socket !== session.socket) return;
    const data = typeof event.data === "string" ? event.data : session.decoder.decode(event.data, {stream: true});
    receive(data);
  });
  socket.addEventListener("close", (event) => {
    if (socket !== session.socket) return;
    closed(event);
  });
  setPhase("connecting");
}

function sendLine(line) {
  const socket = session.socket;
  if (!socket || socket.readyState !== WebSocket.OPEN) {
    note("Not connected to the server.");
    return false;
  }
  if (byteLength(line) + 2 > MESSAGE_BYTES) {
    note(`That line is too long: the server takes ${MESSAGE_BYTES - 2} bytes at most.`);
    return false;
  }
  if (session.phase === "lobby") noteGameName(line);
  if (session.phase === "game") {
    session.myTurn = false;
    session.selected = null;
    drawTurn();
  }
  socket.send(line + "\r\n");
  return true;
}

// The name in a create, join or watch line, for the caption of the game it leads to.
function noteGameName(line) {
  const command = commandOf(line);
  if (command === "create" || command === "join" || command === "watch") {
    session.gameName = line.trim().split(/\s+/)[command === "create" ? 2 : 1] || "";
  }
}

function closed(event) {
  if (session.phase === "game") {
    setPhase("ended");
  } else if (session.phase !== "ended") {
    setPhase("closed");
  }
  const why = event.code === 1000 || event.code === 1005 || event.code === 1006 ? "" : ` (code ${event.code})`;
  appendText(`\n[The server closed this session${why}.]\n`, "notice");
}

// Ends this session and starts a new one, which logs in again: the server never gives a
// connection back to the lobby, and a session that timed out at the login is over too.
function backToLobby() {
  const old = session.socket;
  session.socket = null;
  if (old) old.close(1000);
  Object.assign(session, {
    phase: "connecting", autoLogin: true, myTurn: false, carry: "", gameName: "",
    role: "", selected: null,
  });
  $("board").replaceChildren();
  appendText("\n[A new session: logging in again.]\n", "notice");
  connect();
}

// ---- what the server sends

function receive(text) {
  const seen = session.carry + text;
  session.carry = seen.slice(-(MOVE_PROMPT.length - 1));
  if (seen.includes(MOVE_PROMPT) && session.phase === "game") {
    session.myTurn = true;
    drawTurn();
  }
  const login = LOGIN_PROMPT.exec(seen);
  if (login) promptedForLogin(login[1]);
  appendText(text, "");
}

function promptedForLogin(name) {
  session.loginName = name;
  setPhase("login");
  if (session.autoLogin) {
    session.autoLogin = false;
    sendLine(name);
  }
}

function lineEnded(line) {
  session.recentLines.push(line);
  if (session.recentLines.length > 20) session.recentLines.shift();
  if (line === "Welcome to the club.") setPhase("lobby");
  if (line === "You must now wait till someone joins your game") enterGame("white", "Waiting for someone to join");
  if (line === "You will see the board when the next person moves") enterGame("watcher", "You will see the board when the next person moves");
  if (line === "It's whites move." || line === "It's blacks move.") {
    $("turn").textContent = session.role === "watcher" ? line : "The other player's move.";
  }
  if (ABORT_TEXTS.includes(line) && session.phase === "game") {
    setPhase("ended");
    $("turn").textContent = line;
  }
  if (line === "Good bye" || line === "Sorry, members only") setPhase("closed");
  const board = parseChess(session.recentLines) || parseCheckers(session.recentLines);
  if (board) showBoard(board);
}

// ---- the dialogue pane

function appendText(text, kind) {
  const pane = $("dialogue");
  const atBottom = pane.scrollHeight - pane.scrollTop - pane.clientHeight < 40;
  const pieces = text.split("\n");
  pieces.forEach((piece, index) => {
    if (index > 0) {
      // CR LF ends a line on the wire; the pane keeps the line without its CR.
      const ended = session.partial;
      session.partial = null;
      if (ended && ended.textContent.endsWith("\r")) ended.textContent = ended.textContent.slice(0, -1);
      lineEnded(ended ? ended.textContent : "");
    }
    if (piece === "" && index === pieces.length - 1) return;
    if (!session.partial) {
      session.partial = document.createElement("div");
      session.partial.className = "line" + (kind ? " " + kind : "");
      pane.append(session.partial);
      while (pane.childElementCount > KEPT_LINES) pane.firstElementChild.remove();
    }
    session.partial.textContent += piece;
  });
  if (atBottom) pane.scrollTop = pane.scrollHeight;
}

// ---- the board

// The last chess drawing at the end of `lines`: eight rows of letters, then the column numbers.
function parseChess(lines) {
  const n = lines.length;
  if (n < 9 || lines[n - 1] !== CHESS_FOOTER) return null;
  const rows = [];
  for (let row = 0; row < 8; row++) {
    const match = CHESS_ROW.exec(lines[n - 9 + row]);
    if (!match || Number(match[1]) !== row) return null;
    rows.push(match[2].split(" ").slice(0, 8));
  }
  return {kind: "chess", rows};
}

// The last checkers drawing at the end of `lines`: column numbers, ruled rows, column numbers.
function parseCheckers(lines) {
  const n = lines.length;
  if (n < 19 || lines[n - 1] !== CHECKERS_COLUMNS || lines[n - 19] !== CHECKERS_COLUMNS) return null;
  const rows = [];
  for (let row = 0; row < 8; row++) {
    if (lines[n - 18 + 2 * row] !== CHECKERS_RULE) return null;
    const match = CHECKERS_ROW.exec(lines[n - 17 + 2 * row]);
    if (!match || Number(match[1]) !== row || Number(match[3]) !== row) return null;
    rows.push(match[2].split("|").slice(0, 8).map((cell) => cell.charAt(1)));
  }
  if (lines[n - 2] !== CHECKERS_RULE) return null;
  return {kind: "checkers", rows};
}

function pieceElement(kind, letter) {
  const piece = document.createElement("span");
  if (kind === "chess" && letter !== ".") {
    const lower = letter.toLowerCase();
    const white = letter === lower;
    piece.className = "piece " + (white ? "white" : "black");
    piece.textContent = CHESS_GLYPHS[lower] ? CHESS_GLYPHS[lower] + "\uFE0E" : "?";
    piece.title = `${white ? "white" : "black"} ${PIECE_NAMES[lower] || "piece"}`;
  } else if (kind === "checkers" && letter !== " ") {
    const white = letter === "W";
    piece.className = "man " + (letter === "W" ? "white" : letter === "b" ? "black" : "unknown");
    piece.title = white ? "white man" : letter === "b" ? "black man" : "piece";
  }
  return piece;
}

function edgeLabel(text) {
  const label = document.createElement("span");
  label.className = "edge";
  label.textContent = text;
  return label;
}

function showBoard(board) {
  if (session.phase === "lobby") enterGame("black", "");
  const grid = $("board");
  const cells = [];
  const columnLabels = () => {
    cells.push(edgeLabel(""));
    for (let column = 0; column < 8; column++) cells.push(edgeLabel(String(column)));
    cells.push(edgeLabel(""));
  };
  columnLabels();
  board.rows.forEach((letters, row) => {
    cells.push(edgeLabel(String(row)));
    letters.forEach((letter, column) => {
      const square = document.createElement("button");
      square.type = "button";
      square.className = "square " + ((row + column) % 2 === 0 ? "light" : "dark");
      square.dataset.column = String(column);
      square.dataset.row = String(row);
      square.dataset.piece = letter;
      square.setAttribute("aria-label", `column ${column}, row ${row}`);
      square.append(pieceElement(board.kind, letter));
      square.addEventListener("click", () => squareClicked(column, row));
      cells.push(square);
    });
    cells.push(edgeLabel(String(row)));
  });
  columnLabels();
  grid.replaceChildren(...cells);
  grid.dataset.kind = board.kind;
  grid.hidden = false;
  session.selected = null;
  drawTurn();
}

function squareClicked(column, row) {
  if (!session.myTurn || session.phase !== "game") return;
  const from = session.selected;
  if (!from) {
    session.selected = [column, row];
  } else if (from[0] === column && from[1] === row) {
    session.selected = null;
  } else {
    sendLine(`${from[0]}${from[1]}${column}${row}`);
    return;
  }
  drawTurn();
}

function drawTurn() {
  for (const square of $("board").querySelectorAll(".square")) {
    const from = session.selected;
    const chosen = from && Number(square.dataset.column) === from[0] && Number(square.dataset.row) === from[1];
    square.classList.toggle("selected", Boolean(chosen));
    square.disabled = !session.myTurn;
  }
  $("board").classList.toggle("my-turn", session.myTurn);
  if (session.myTurn) {
    $("turn").textContent = session.selected
      ? `From column ${session.selected[0]}, row ${session.selected[1]}: now click the square to move to.`
      : "Your move: click the piece to move, then the square to move it to.";
  }
  $("move-help").disabled = !session.myTurn;
  $("game-quit").disabled = !session.myTurn;
}

// ---- phases and controls

function enterGame(role, text) {
  session.role = role;
  setPhase("game");
  $("board-caption").textContent = gameCaption();
  if (text) $("turn").textContent = text;
}

function gameCaption() {
  const who = {white: "You play white (the lower-case pieces, at the bottom)", black: "You play black (the upper-case pieces, at the top)", watcher: "You are watching"}[session.role];
  return session.gameName ? `${who}: ${session.gameName}` : who;
}

function setPhase(phase) {
  session.phase = phase;
  const inGame = phase === "game" || phase === "ended";
  $("login-part").hidden = phase !== "login" && phase !== "closed";
  $("login").hidden = phase !== "login";
  $("login").disabled = phase !== "login";
  $("login").textContent = session.loginName ? `Log in as ${session.loginName}` : "Log in";
  $("lobby-part").hidden = phase !== "lobby";
  $("lobby").hidden = inGame;
  const wentToGame = inGame || (phase === "closed" && session.role !== "");
  const over = phase === "ended" || phase === "closed";
  $("game").hidden = !wentToGame;
  $("reconnect").hidden = phase !== "closed" || wentToGame;
  $("board").hidden = $("board").childElementCount === 0;
  $("back").classList.toggle("plain", over);
  $("back-note").textContent = over && wentToGame
    ? "This game has ended. The server never hands a connection back to the lobby: " +
      "Back to the lobby opens a new session and logs in again."
    : "";
  if (phase !== "game") {
    session.myTurn = false;
    drawTurn();
  }
  $("status").textContent = {
    connecting: "Connecting…",
    login: "Connected: log in to enter the lobby.",
    lobby: "In the lobby: chat, or create, join or watch a game.",
    game: session.role === "watcher" ? "Watching a game." : "In a game.",
    ended: "The game has ended.",
    closed: "The session has ended.",
  }[phase];
  if (phase === "lobby") refreshGames();
}

function note(text) {
  appendText(`\n[${text}]\n`, "notice");
}

// Asks before sending a line that the lobby would take as a command it does not seem to mean.
function ask(question, onYes) {
  $("warning-text").textContent = question;
  $("warning").hidden = false;
  $("warning-yes").onclick = () => {
    $("warning").hidden = true;
    onYes();
  };
  $("warning-no").onclick = () => {
    $("warning").hidden = true;
    $("line").focus();
  };
  $("warning-yes").focus();
}

function typedLine(line) {
  history.lines.push(line);
  history.at = history.lines.length;
  $("line").value = "";
  sendLine(line);
}

function lineSubmitted(event) {
  event.preventDefault();
  const line = $("line").value;
  const surprise = session.phase === "lobby" ? commandSurprise(line) : "";
  if (surprise) {
    ask(surprise, () => typedLine(line));
  } else {
    typedLine(line);
  }
}

function walkHistory(event) {
  if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
  event.preventDefault();
  const step = event.key === "ArrowUp" ? -1 : 1;
  history.at = Math.min(Math.max(history.at + step, 0), history.lines.length);
  $("line").value = history.lines[history.at] || "";
}

// The problem with a new game's name, or "" when the lobby will take it and can find it again.
function nameProblem(name) {
  if (!name) return "Give the game a name.";
  if (/\s/.test(name)) return "A game name has no spaces.";
  if (byteLength(name) > 29) return "Game names have at most 29 characters.";
  const command = commandOf(`join ${name}`);
  if (command !== "join") {
    return `A name with "${command}" in it could never be joined: the lobby would take "join ${name}" as that command.`;
  }
  return "";
}

function createSubmitted(event) {
  event.preventDefault();
  const kind = event.submitter ? event.submitter.dataset.kind : "chess";
  const name = $("game-name").value.trim();
  const problem = nameProblem(name);
  $("create-note").textContent = problem;
  if (problem) return;
  sendLine(`create ${kind} ${name}`);
}

function gameEntry(game, action) {
  const item = document.createElement("li");
  const label = document.createElement("span");
  label.className = "name";
  label.textContent = game.name;
  const details = document.createElement("span");
  details.className = "details";
  details.textContent = game.watchers === undefined
    ? game.kind
    : `${game.kind}, ${game.watchers} watching`;
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = action === "join" ? "Join" : "Watch";
  const line = `${action} ${game.name}`;
  button.disabled = commandOf(line) !== action || /\s/.test(game.name);
  if (button.disabled) button.title = "The lobby would take this line as another command.";
  button.addEventListener("click", () => sendLine(line));
  item.append(label, details, button);
  return item;
}

function listGames(listId, games, action) {
  const list = $(listId);
  if (games.length === 0) {
    const none = document.createElement("li");
    none.className = "none";
    none.textContent = "none";
    list.replaceChildren(none);
  } else {
    list.replaceChildren(...games.map((game) => gameEntry(game, action)));
  }
}

async function refreshGames() {
  if (session.phase !== "lobby") return;
  try {
    const response = await fetch("/games", {cache: "no-store"});
    const text = await response.text();
    // Unchanged lists stay as they are, so that a button is never replaced under the pointer.
    if (text === session.gamesText) return;
    session.gamesText = text;
    const games = JSON.parse(text);
    listGames("waiting-games", games.waiting, "join");
    listGames("running-games", games.running, "watch");
  } catch (error) {
    // The next refresh tries again.
  }
}

function start() {
  $("line-form").addEventListener("submit", lineSubmitted);
  $("line").addEventListener("keydown", walkHistory);
  $("login").addEventListener("click", () => sendLine(session.loginName));
  $("create").addEventListener("submit", createSubmitted);
  $("quit").addEventListener("click", () => sendLine("quit"));
  $("move-help").addEventListener("click", () => sendLine("?"));
  $("game-quit").addEventListener("click", () => sendLine("quit"));
  $("reconnect").addEventListener("click", backToLobby);
  $("back").addEventListener("click", () => {
    if (session.phase === "game" && session.role !== "watcher") {
      ask("Going back to the lobby closes this session: for the other player the game ends.", backToLobby);
    } else {
      backToLobby();
    }
  });
  setInterval(refreshGames, GAMES_REFRESH_MS);
  connect();
  $("line").focus();
}

start();
