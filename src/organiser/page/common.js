// What both views of the organiser's page share: making elements (every
// text from the store goes in with textContent, never as markup: a damaged
// save-file line or a kiosk's name can hold anything), how long ago, how a
// welcome or move is told, and asking the server every few seconds, keeping
// the last teams read on show while the store or the server cannot answer.
'use strict';

const Tovaquill = (function () {
    const POLL_MS = 2000;

    function byId(id) {
        return document.getElementById(id);
    }

    function make(tag, className, text) {
        const element = document.createElement(tag);
        if (className) {
            element.className = className;
        }
        if (text !== undefined) {
            element.textContent = text;
        }
        return element;
    }

    function ago(seconds) {
        if (seconds < 90) {
            return seconds + ' s ago';
        }
        if (seconds < 90 * 60) {
            return Math.round(seconds / 60) + ' min ago';
        }
        return Math.round(seconds / 3600) + ' h ago';
    }

    function counted(count, one, many) {
        return count + ' ' + (count === 1 ? one : many || one + 's');
    }

    // "a FRIENDS team", "a single player": a team as the projector tells it.
    function someTeam(relationship) {
        if (relationship === null) {
            return 'a team';
        }
        return relationship === 'single player' ? 'a single player' : 'a ' + relationship + ' team';
    }

    function partnerFound(move) {
        return !move.welcome && !move.finished && move.fromRelationship !== move.relationship;
    }

    // What a welcome or move did: "reached task 5 of 8", "finished"...
    function moveWords(move) {
        const place = 'task ' + move.task + ' of ' + move.of;
        if (move.welcome) {
            return 'was welcomed' + (move.relationship === 'single player' ? '' : ' at ' + place);
        }
        if (move.finished) {
            return 'finished';
        }
        if (partnerFound(move)) {
            return 'found a partner and plays on as ' + move.relationship + ', ' + place;
        }
        return 'reached ' + place;
    }

    // Who moved, as the projector tells it: "a FRIENDS team".
    function someMover(move) {
        return someTeam(partnerFound(move) ? move.fromRelationship : move.relationship);
    }

    // A welcome or move, where, and how long ago: "reached task 5 of 8 at
    // hall, 12 s ago", to follow whoever moved.
    function moveText(move) {
        return moveWords(move) + ' at ' + move.kiosk +
            (move.ago === undefined ? '' : ', ' + ago(move.ago));
    }

    // The kiosks' part: by name, with the identity beside a name two share.
    function showKiosks(kiosks) {
        const part = byId('kiosks');
        part.hidden = kiosks === null;
        if (kiosks === null) {
            return;
        }
        const list = byId('kiosk-list');
        if (kiosks.length === 0) {
            list.replaceChildren(make('li', 'empty', 'no kiosk has been heard of yet'));
            return;
        }
        // Kiosks cloned from one image share a name; their identities tell them apart.
        const names = new Map();
        kiosks.forEach(function (kiosk) {
            names.set(kiosk.name, (names.get(kiosk.name) || 0) + 1);
        });
        list.replaceChildren.apply(list, kiosks.map(function (kiosk) {
            const row = make('li', kiosk.silent ? 'kiosk silent' : 'kiosk');
            row.append(make('span', 'kiosk-name', kiosk.name));
            if (kiosk.id !== null && names.get(kiosk.name) > 1) {
                row.append(make('span', 'kiosk-id', kiosk.id));
            }
            row.append(make('span', 'heard', 'heard ' + ago(kiosk.heardAgo)));
            if (kiosk.silent) {
                row.append(make('span', 'silent-mark', 'SILENT'));
            }
            if (kiosk.merged !== null) {
                const merged = kiosk.merged;
                // Every entry of its last merge, in one of these.
                let said = 'merged ' + counted(merged.welcomes, 'welcome') + ', ' +
                    counted(merged.moves, 'move') + ', ' + counted(merged.conflicts, 'conflict');
                if (merged.taken > 0) {
                    said += ', ' + counted(merged.taken, 'welcome') + ' whose name was taken';
                }
                if (merged.aside > 0) {
                    said += ', ' + counted(merged.aside, 'entry', 'entries') +
                        ' of another database set aside';
                }
                row.append(make('span', 'merged', said + ', ' + ago(merged.ago)));
            }
            return row;
        }));
    }

    function showTotals(totals) {
        byId('total-teams').textContent = totals.teams;
        byId('total-in-play').textContent = totals.inPlay;
        byId('total-finished').textContent = totals.finished;
    }

    // HH:MM:SS in the browser's own time, whatever its locale says.
    function clockTime(ms) {
        const at = new Date(ms);
        return [at.getHours(), at.getMinutes(), at.getSeconds()].map(function (n) {
            return String(n).padStart(2, '0');
        }).join(':');
    }

    // The teams shown, once there are any: when they were read, and from which store.
    let shownRead = null;
    let shownStore = null;

    // What is shown stays, marked with when it was read and why it is not newer.
    function trouble(why, withoutTeams) {
        const status = byId('status');
        status.className = 'trouble';
        if (shownRead === null) {
            status.textContent = withoutTeams;
            return;
        }
        status.textContent = 'as of ' + clockTime(shownRead) + ' \u2014 ' + why;
        document.body.dataset.stale = 'true';
    }

    function showAnswer(data, show) {
        show(data);
        shownRead = data.readAt;
        shownStore = data.store;
        document.body.dataset.readAt = String(data.readAt);
        if (data.unreadable !== null) {
            // The store cannot be read: the server's last answer, as read then.
            trouble('the ' + data.store + ' cannot be read right now', '');
            return;
        }
        const status = byId('status');
        status.className = '';
        status.textContent = 'Teams from the ' + data.store + ', updated ' +
            clockTime(data.readAt);
        delete document.body.dataset.stale;
        document.body.dataset.updated = String(Date.now());
    }

    // Asks for `path` now and every POLL_MS after each answer, for good.
    function poll(path, show) {
        fetch(path, {cache: 'no-store'})
            .then(function (response) {
                return response.json().then(function (data) {
                    if (response.ok) {
                        showAnswer(data, show);
                    } else {
                        trouble('the ' + shownStore + ' cannot be read right now',
                                'The teams cannot be read right now: ' + data.error);
                    }
                });
            })
            .catch(function () {
                trouble('tovaquill-teams does not answer; trying again',
                        'tovaquill-teams does not answer; trying again');
            })
            .finally(function () {
                window.setTimeout(function () {
                    poll(path, show);
                }, POLL_MS);
            });
    }

    // The hall of fame's names, as both views list them.
    function showHallList(hall) {
        const rows = hall.teams.map(function (team) {
            const row = make('li');
            row.append(make('span', 'name', team.name));
            if (team.finishedAgo !== null) {
                row.append(make('span', 'progress-text', 'finished ' + ago(team.finishedAgo)));
            }
            return row;
        });
        const list = byId('hall-list');
        if (rows.length === 0) {
            list.replaceChildren(make('li', 'empty', 'no team has finished yet'));
        } else {
            list.replaceChildren.apply(list, rows);
        }
    }

    return {
        byId: byId,
        showHallList: showHallList,
        make: make,
        ago: ago,
        someMover: someMover,
        moveText: moveText,
        showKiosks: showKiosks,
        showTotals: showTotals,
        poll: poll,
    };
})();
