"""A whole game in Spanish from a tasks file: the title, the menus, the
code-word prompt, the message screens and the confirmation show the file's
texts where the built-in ones stand, accented letters and all; a new team is
welcomed with the file's first word and logs in with it, while the built-in
word is no code name any more. The save file keeps word numbers as ever."""

import os
import tempfile

import harness
import picture
from harness import GREY, LIGHT_GREY, PALE_YELLOW, WHITE, check

WORDS = """
alba agua aire ajo ala alma amigo ancla anillo arena arco arroz asiento avena balde barco
barba bolsa bota botella brazo burro caballo cabra cadena caja cama camino campana campo
casa castillo cebolla cena cepillo cerdo cereza cielo cinta clavo coche cohete cola collar
conejo copa corona cuchara cuerda cueva dedo diente dado duende escoba espada espejo
estrella falda faro fuego flor fresa fruta gallina gallo gato gorra gota granja guante
guitarra hacha hada harina helado hierba hielo higo hoja hormiga horno hueso huevo isla
jarra jaula joya juego lago lana lata leche lechuga lengua libro lima llave lluvia lobo
luna madera manzana mano mapa mar mesa miel mono moneda mosca muro nariz nido nieve nube
nuez ola oreja oro oso oveja pala paloma pan pato peine pelota pera perro pez piedra
pierna pino pipa plato playa pluma puente puerta pulpo queso rana rama reloj rey rosa
rueda sal seta silla sol sombrero sopa taza techo tela tigre tijera tierra toro torre
tortuga trigo tren uva vaca vaso vela ventana viento zapato zorro abeja abrigo aguja
arbusto ballena banco bandera barril bosque bufanda cabeza calle camisa canasta caracol
carta cesta chaleco cuaderno cuerno escalera flecha foca gorila hamaca iglesia jirafa
""".split()

TEXTS = {
    "title": "EL JUEGO\nTOVAQUILL",
    "press_space": "pulsa espacio",
    "main_menu": "JUEGO TOVAQUILL",
    "new_game": "PARTIDA NUEVA",
    "continue": "CONTINUAR",
    "players_menu": "N\u00daMERO DE JUGADORES",
    "one_player": "1 JUGADOR",
    "two_players": "2 JUGADORES",
    "relationship_menu": "ELIGE LA RELACI\u00d3N",
    "lovers": "PAREJA",
    "friends": "AMIGOS",
    "family": "FAMILIA",
    "strangers": "DESCONOCIDOS",
    "enter_code_word": "escribe tu c\u00f3digo:",
    "welcome": "Bienvenidos",
    "welcome_back": "\u00a1Hola de nuevo!",
    "welcome_to": "al\nJuego Tovaquill",
    "team_not_found": "EQUIPO\nNO\nENCONTRADO",
    "get_ready_for": "PREPARAOS PARA LA",
    "task": "PRUEBA",
    "log_in_again_as": "Volved a entrar",
    "when_task_completed": "cuando la prueba\nest\u00e9 cumplida.",
    "confirmation_failed": "confirmaci\u00f3n fallida",
    "congratulations": "\u00a1ENHORABUENA!",
    "success_for": "\u00c9xito en la",
    "confirmed": "confirmada.",
    "to_team": "AL EQUIPO",
    "you_have_finished": "HAB\u00c9IS TERMINADO\nEL JUEGO",
    "good_luck": "\u00a1Buena suerte!",
    "teams_unreachable": "NO SE PUEDE LLEGAR\nA LOS EQUIPOS\nAHORA MISMO.",
    "try_again": "PROBAD DE NUEVO\nEN UN MINUTO.",
    "teams_waiting": "UN MOMENTO...",
    "player_1": "JUGADOR 1",
    "player_1_yes": "A - S\u00cd",
    "player_1_no": "Z - NO",
    "player_2": "JUGADOR 2",
    "player_2_yes": "S\u00cd - J",
    "player_2_no": "NO - M",
}

CHAINS = [("lovers", 8), ("friends", 8), ("family", 6), ("strangers", 6)]


def toml(text):
    return '"' + text.replace("\n", "\\n") + '"'


def tasks_file():
    text = "words = [\n" + "".join(f"    {toml(w)},\n" for w in WORDS) + "]\n\n[texts]\n"
    text += "".join(f"{key} = {toml(value)}\n" for key, value in TEXTS.items())
    text += '\n[partner]\ninstruction = "Buscad pareja."\nquestion = "\u00bfEst\u00e1is los dos?"\n'
    for key, length in CHAINS:
        for n in range(1, length + 1):
            text += (f'\n[[{key}]]\ninstruction = "Prueba {n} de {key}."\n'
                     f'question = "\u00bfHecha la prueba {n}?"\n')
    return text


def look(game, what, texts):
    """Once the first of `texts` (colour, text, top) shows, each stands
    centred on its line in screenshots of the screen."""
    colour, text, top = texts[0]
    game.wait_drawn(lambda shot: harness.text_shows(shot, colour, text, top), what)
    shots = game.screenshots(what.replace(" ", "-"))
    for colour, text, top in texts:
        harness.check_centred_text(shots, colour, text, top, first_column=None)


def look_at_menu(game, title, options):
    look(game, title, [(GREY, title, 20), (PALE_YELLOW, f"[{options[0]}]", 50)]
         + [(LIGHT_GREY, o, 65 + 15 * i) for i, o in enumerate(options[1:])])


def look_at_confirmation(game):
    game.wait_drawn(harness.confirmation_shows, "the confirmation")
    shots = game.screenshots("confirmation")
    for text, left, top in [(TEXTS["player_1"], 5, 78), (TEXTS["player_1_yes"], 5, 96),
                            (TEXTS["player_1_no"], 5, 106), (TEXTS["player_2"], 155 - 72, 78),
                            (TEXTS["player_2_yes"], 155 - 48, 96),
                            (TEXTS["player_2_no"], 155 - 48, 106)]:
        harness.check_text(shots, GREY, text, left, top, first_column=None,
                           between=(0, 80) if left < 80 else (80, 160))


def grey_lines(*lines):
    return [(GREY, text, top) for text, top in lines]


def task_visit(number, name):
    return {
        "GS_GAME_LEVELX,0": lambda g: look(g, "announcement", grey_lines(
            (TEXTS["get_ready_for"], 40), (f"PRUEBA {number}", 60))),
        "GS_GAME_DESCRIPTION,0": lambda g: look(g, "description", grey_lines(
            (f"PRUEBA {number}:", 25))),
        "GS_GAME_LOGBACKIN,0": lambda g: look(g, "log back in", grey_lines(
            ("Volved a entrar", 20), ("cuando la prueba", 60), ("est\u00e9 cumplida.", 80))
            + [(PALE_YELLOW, name, 40)]),
        "GS_GAME_GOODLUCK,0": lambda g: look(g, "good luck", grey_lines(
            ("\u00a1Buena suerte!", 40))),
    }


def prompt(game, text):
    """`text` entered at the prompt, which shows the file's words."""
    game.wait_drawn(lambda shot: harness.entry_shows(shot, ""), "the prompt")
    harness.check_centred_text(game.screenshots("prompt"), WHITE, picture.PROMPT, 40,
                               first_column=None)
    game.enter_text(text)


def test(game):
    game.expect_start()
    look(game, "title", grey_lines(("EL JUEGO", 40), ("TOVAQUILL", 60), ("pulsa espacio", 95)))

    game.open_menu()
    look_at_menu(game, "JUEGO TOVAQUILL", ["PARTIDA NUEVA", "CONTINUAR"])
    game.choose(0)
    game.expect_next("GS_TITLE_PLAYERNUMSELECT,0", timeout=5)
    look_at_menu(game, "N\u00daMERO DE JUGADORES", ["1 JUGADOR", "2 JUGADORES"])
    game.choose(1)
    game.expect_next("GS_TITLE_RELATIONSHIPSELECT,0", timeout=5)
    look_at_menu(game, "ELIGE LA RELACI\u00d3N", ["FAMILIA", "AMIGOS", "PAREJA", "DESCONOCIDOS"])
    game.choose(0)
    during = task_visit(1, "alba")
    during["GS_TITLE_WELCOME,0"] = lambda g: look(g, "welcome", grey_lines(
        ("Bienvenidos", 30), ("al", 70), ("Juego Tovaquill", 90)) + [(PALE_YELLOW, "alba", 50)])
    game.expect_screens(harness.NEW_TEAM_VISIT, during=during)
    game.check_save("0,0,0,17,\n", "after the welcome: word 0, FAMILY's first task")

    # The built-in word that the save file's number meant is no code name now.
    game.open_menu()
    game.choose(1)
    game.expect_next("GS_CONTINUE_ENTERTEAMNAME,0", timeout=5)
    prompt(game, "angle")
    game.expect_screens(["GS_CONTINUE_NAMENOTFOUND,0", "GS_CONTINUE_ENTERTEAMNAME,0"], during={
        "GS_CONTINUE_NAMENOTFOUND,0": lambda g: look(g, "not found", grey_lines(
            ("EQUIPO", 40), ("NO", 55), ("ENCONTRADO", 70)))})

    prompt(game, "alba")
    game.expect_screens(["GS_CONTINUE_WELCOMEBACK,0", "GS_GAME_CONFIRMATION,0"], during={
        "GS_CONTINUE_WELCOMEBACK,0": lambda g: look(g, "welcome back", grey_lines(
            ("\u00a1Hola de nuevo!", 30)) + [(PALE_YELLOW, "alba", 50)])})
    look_at_confirmation(game)
    game.answer("a", "j")
    during = task_visit(2, "alba")
    during["GS_GAME_SUCCESS,0"] = lambda g: look(g, "success", grey_lines(
        ("\u00a1ENHORABUENA!", 20), ("\u00c9xito en la", 40), ("PRUEBA 1", 60),
        ("confirmada.", 80)))
    game.expect_screens(["GS_GAME_SUCCESS,0"] + harness.TASK_VISIT, first_timeout=3,
                        during=during)
    game.check_save("0,0,0,18,\n", "after the first task")
    check(game.errors() == [], f"stderr: {game.errors()}")


picture.PROMPT = TEXTS["enter_code_word"]
picture.MENU_TITLES.update({
    "GS_TITLE_NEWGAMEMENU": TEXTS["main_menu"],
    "GS_TITLE_PLAYERNUMSELECT": TEXTS["players_menu"],
    "GS_TITLE_RELATIONSHIPSELECT": TEXTS["relationship_menu"],
})
check(len(WORDS) == 200 and len(set(WORDS)) == 200, "the file needs 200 different words")
with tempfile.TemporaryDirectory(prefix="tovaquill-tasks-") as folder:
    path = os.path.join(folder, "fiesta.toml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(tasks_file())
    harness.main(test, env={"TOVAQUILL_TASKS": path})
