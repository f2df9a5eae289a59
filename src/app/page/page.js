// The organiser's page: asks tovaquill-teams for /teams.json every few
// seconds and shows it. Every text from the teams goes in with textContent,
// never as markup: a damaged save-file line can hold anything.
'use strict';

(function () {
    const POLL_MS = 2000;
    const ROTATE_MS = 8000;
    const projector = new URLSearchParams(window.location.search).has('projector');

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

    function counted(count, one) {
        return count + ' ' + one + (count === 1 ? '' : 's');
    }

    function moreText(element, more) {
        element.textContent = more > 0 ? 'and ' + more + ' more' : '';
    }

    // One part per relationship, made once and kept, so the projector's
    // rotation keeps its place across updates.
    function sectionPart(index, relationship) {
        const id = 'section-' + index;
        let part = byId(id);
        if (!part) {
            part = make('section', 'part relationship');
            part.id = id;
            part.append(make('h2'), make('ol', 'teams'), make('p', 'more'));
            byId('sections').append(part);
        }
        return part;
    }

    function teamRow(team) {
        const row = make('li');
        const bar = make('progress');
        bar.max = team.of;
        bar.value = team.task;
        row.append(make('span', 'name', team.name), bar,
                   make('span', 'progress-text', 'task ' + team.task + ' of ' + team.of));
        return row;
    }

    function showSections(sections) {
        sections.forEach(function (section, index) {
            const part = sectionPart(index, section.relationship);
            part.dataset.relationship = section.relationship;
            part.querySelector('h2').textContent =
                section.relationship + ' (' + section.count + ')';
            const list = part.querySelector('ol');
            if (section.teams.length === 0) {
                list.replaceChildren(make('li', 'empty', 'no team in play'));
            } else {
                list.replaceChildren.apply(list, section.teams.map(teamRow));
            }
            moreText(part.querySelector('.more'), section.more);
        });
    }

    function showHall(hall) {
        byId('hall').querySelector('h2').textContent = 'Hall of fame (' + hall.count + ')';
        byId('hall-order').textContent = hall.order === 'latest first'
            ? 'most recently finished first'
            : 'in the order the teams were made (the save file keeps no time)';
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
        moreText(byId('hall-more'), hall.more);
    }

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
                row.append(make('span', 'merged', 'merged ' +
                    counted(merged.welcomes, 'welcome') + ', ' + counted(merged.moves, 'move') +
                    ', ' + counted(merged.conflicts, 'conflict') + ', ' + ago(merged.ago)));
            }
            return row;
        }));
    }

    function showConflicts(conflicts) {
        const part = byId('conflicts');
        part.hidden = conflicts === null || conflicts.count === 0;
        if (part.hidden) {
            return;
        }
        part.querySelector('h2').textContent = 'Conflicts (' + conflicts.count + ')';
        const list = byId('conflict-list');
        list.replaceChildren.apply(list, conflicts.lines.map(function (line) {
            const row = make('li', 'conflict');
            row.append(make('span', 'name', line.name), ' ',
                       make('span', 'conflict-kiosk', line.kiosk), ' ',
                       make('span', 'conflict-text', line.text));
            return row;
        }));
        moreText(byId('conflict-more'), conflicts.more);
    }

    function showDamaged(damaged, store) {
        const part = byId('damaged');
        part.hidden = damaged.count === 0;
        const list = byId('damaged-list');
        list.replaceChildren.apply(list, damaged.lines.map(function (line) {
            const row = make('li');
            // A database has no lines: it numbers its teams in creation order.
            const where = store === 'database' ? 'team ' : 'line ';
            row.append(make('span', 'note', where + line.line + ': '),
                       make('span', 'damaged-line', line.text));
            return row;
        }));
        moreText(byId('damaged-more'), damaged.more);
    }

    function show(data) {
        byId('total-teams').textContent = data.totals.teams;
        byId('total-in-play').textContent = data.totals.inPlay;
        byId('total-finished').textContent = data.totals.finished;
        showSections(data.sections);
        showHall(data.hallOfFame);
        showKiosks(data.kiosks);
        showConflicts(data.conflicts);
        showDamaged(data.damaged, data.store);
        const status = byId('status');
        status.className = '';
        status.textContent = 'Teams from the ' + data.store + ', updated ' +
            new Date().toLocaleTimeString();
        document.body.dataset.updated = String(Date.now());
        if (projector && shownPart < 0) {
            rotate();
        }
    }

    function trouble(text) {
        const status = byId('status');
        status.className = 'trouble';
        status.textContent = text;
    }

    function poll() {
        fetch('/teams.json', {cache: 'no-store'})
            .then(function (response) {
                return response.json().then(function (data) {
                    if (response.ok) {
                        show(data);
                    } else {
                        trouble('The teams cannot be read right now: ' + data.error);
                    }
                });
            })
            .catch(function () {
                trouble('tovaquill-teams does not answer; trying again');
            })
            .finally(function () {
                window.setTimeout(poll, POLL_MS);
            });
    }

    // ------------------------------------------------ projector

    let shownPart = -1; // of the parts not hidden; -1 until the first answer

    function rotate() {
        const parts = Array.from(document.querySelectorAll('.part')).filter(function (part) {
            return !part.hidden;
        });
        if (parts.length === 0) {
            return;
        }
        shownPart = (shownPart + 1) % parts.length;
        parts.forEach(function (part, index) {
            part.classList.toggle('shown', index === shownPart);
        });
    }

    if (projector) {
        document.body.classList.add('projector');
        window.setInterval(rotate, ROTATE_MS);
    }
    poll();
})();
