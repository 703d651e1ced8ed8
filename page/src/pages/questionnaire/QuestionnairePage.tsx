import { useState } from 'preact/hooks';
import { useAppState, type PersonaId } from '../../state';
import { PageColumn } from '../PageColumn';
import { PageIntro } from '../PageIntro';
import { PERSONAS } from './personas';
import './questionnaire.css';

export function QuestionnairePage() {
  const { navigate, setPersona } = useAppState();
  // Not preselected from the stored role: a role is picked anew on every visit.
  const [selected, setSelected] = useState<PersonaId | null>(null);

  const proceed = () => {
    if (selected === null) return;
    setPersona(selected);
    navigate('configuration');
  };

  return (
    <PageColumn page="questionnaire" width="wide">
      <PageIntro heading="What best describes your role?" text="Help us personalize your experience." gap="xl" />
      <div class="persona-grid" role="group" aria-label="Roles">
        {PERSONAS.map((persona) => {
          const chosen = persona.id === selected;
          return (
            <button
              key={persona.id}
              type="button"
              class={`persona${chosen ? ' persona--chosen' : ''}`}
              aria-pressed={chosen}
              aria-labelledby={`persona-${persona.id}`}
              aria-describedby={`persona-${persona.id}-text`}
              onClick={() => setSelected(persona.id)}
            >
              <span id={`persona-${persona.id}`} class="persona__label">
                {persona.label}
              </span>
              <span id={`persona-${persona.id}-text`} class="persona__text">
                {persona.description}
              </span>
            </button>
          );
        })}
      </div>
      {selected === null && <p class="persona-hint">Select an option to continue.</p>}
      <button type="button" class="btn-primary btn-dim btn-block" disabled={selected === null} onClick={proceed}>
        Continue
      </button>
    </PageColumn>
  );
}
